// The source that yelt_precompiled is built from: it exists so that the precompiled header
// (cmake/YeltPrecompiledHeaders.cmake) has a target to belong to, and defines nothing.
