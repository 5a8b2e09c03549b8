/*
 * Redefines the generated body so the row struct gets a StaticStruct that returns null; the #undef
 * replaces any earlier definition.
 */
#pragma once
#undef TALVERY_STUB_GENERATED_BODY
#define TALVERY_STUB_GENERATED_BODY \
    public: static UScriptStruct* StaticStruct() { return nullptr; }
