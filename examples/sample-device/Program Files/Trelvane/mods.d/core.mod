core module
