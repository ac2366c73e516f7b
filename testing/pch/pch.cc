// The precompiled test header is built from this file (see cmake/qmv.cmake).
