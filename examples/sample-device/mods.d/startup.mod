start-up module
