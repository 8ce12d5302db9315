# Tests of sync, threads, processes, time, sysinfo, code pages, COM, CRT
