# Sourced by the scripts that build: every CMake build tree configured after
# this (the program's, the fuzzers', the Windows cross build, the package's)
# compiles through ccache when it is installed. Paths are hashed relative to
# the repository, so a fresh clone in another folder, as CI makes, reuses what
# an earlier build compiled. The cache's folder is named here because the
# package build runs with a HOME of its own.
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
    export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
