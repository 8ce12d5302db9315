# Tests of files and folders, modules, resources
