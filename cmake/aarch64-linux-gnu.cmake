# Cross-builds the module for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu against the arm64 CPython that scripts/lib/aarch64-root
# unpacks. Only the root's Python include folders go on the path: its
# /usr/include holds a C library of its own, whose headers clash with the
# cross compiler's.
#
#   cmake -S . -B build/x --toolchain cmake/aarch64-linux-gnu.cmake \
#         -DCMAKE_POLICY_DEFAULT_CMP0190=NEW -DFIBRE_AARCH64_PYTHON=3.X
#
# FIBRE_AARCH64_TOP is the folder scripts/lib/aarch64-root fills (root/, bin/,
# include/), build/aarch64 of the checkout by default. FIBRE_AARCH64_PYTHON
# is the root's interpreter version, [aarch64] of scripts/lib/versions.ini,
# which scripts/aarch64-suite passes on.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT FIBRE_AARCH64_TOP)
  get_filename_component(FIBRE_AARCH64_TOP "${CMAKE_CURRENT_LIST_DIR}/../build/aarch64" ABSOLUTE)
endif()
if(NOT FIBRE_AARCH64_PYTHON)
  message(FATAL_ERROR "FIBRE_AARCH64_PYTHON (3.X, the arm64 root's CPython) is not set")
endif()
# try_compile reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FIBRE_AARCH64_TOP FIBRE_AARCH64_PYTHON)

# FindPython asks the arm64 interpreter itself, under emulation, for its
# version and extension suffix when policy CMP0190 is NEW (CMake 4.1 and
# later). The project's version range leaves it unset, and a toolchain file
# is read too late to set it: configure with -DCMAKE_POLICY_DEFAULT_CMP0190=NEW.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${FIBRE_AARCH64_TOP}/root")
set(Python_EXECUTABLE "${FIBRE_AARCH64_TOP}/root/usr/bin/python${FIBRE_AARCH64_PYTHON}" CACHE FILEPATH "")
set(Python_INCLUDE_DIR "${FIBRE_AARCH64_TOP}/root/usr/include/python${FIBRE_AARCH64_PYTHON}" CACHE PATH "")
# Debian's pyconfig.h includes <aarch64-linux-gnu/python3.X/pyconfig.h>:
# include/ holds only a link to that folder of the root.
set(CMAKE_CXX_FLAGS_INIT "-isystem ${FIBRE_AARCH64_TOP}/include -Werror")

# Programs come from the build machine, everything else from nowhere else
# than what is named above.
set(CMAKE_FIND_ROOT_PATH "${FIBRE_AARCH64_TOP}/root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
