// The precompiled library header is built from this file (see cmake/qmv.cmake).
