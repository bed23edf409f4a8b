# The project's version (CMakeLists.txt's `project(vela VERSION ...)`; a test holds the two equal).
VERSION = "0.1.0"
