# target_sources(platform PRIVATE ...) for files and folders, modules, resources
