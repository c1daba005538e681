// The projects list the settings keep.
