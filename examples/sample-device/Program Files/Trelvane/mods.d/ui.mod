user interface module
