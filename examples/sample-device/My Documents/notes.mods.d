not a module: its own name holds mods.d, its folder does not
