voice guidance module
