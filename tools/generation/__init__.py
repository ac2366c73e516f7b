"""The service-client generator behind tools/qevgen.py, one module a step:

    printer     the template printer and C++ string literals
    model       the model's vocabulary and objects
    reader      a model file read into a Model
    derivations the links between the model's parts and the marks it leaves to derivation
    checks      the model checked, the derivations held against its marks
    cpp         C++ forms the emitters share; the split of large output over files
    records     records.h, records.cc
    interface   <ns>iface/interface.h; the client's method signatures
    api         api.h, api.cc
    output      the files of a model, written or compared with checked-in output

Python 3 standard library only.
"""
