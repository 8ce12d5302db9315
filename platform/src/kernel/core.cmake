# target_sources(platform PRIVATE ...) for sync, threads, processes, time, sysinfo, code pages, COM, CRT
