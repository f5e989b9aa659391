# Shared build settings for scripts/run and scripts/test (sourced).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Compiles that use the shared precompiled headers are cached too.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
# Build and test jobs: ORU_JOBS, else JOBS, else one per core.
jobs=${ORU_JOBS:-${JOBS:-$(nproc 2>/dev/null || echo 2)}}
