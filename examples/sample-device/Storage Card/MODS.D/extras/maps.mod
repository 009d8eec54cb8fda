map data module
