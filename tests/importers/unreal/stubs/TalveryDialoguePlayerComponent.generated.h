/*
 * Redefines the generated body so the class gets Super as UActorComponent and a StaticClass that
 * returns null.
 */
#pragma once
#undef TALVERY_STUB_GENERATED_BODY
#define TALVERY_STUB_GENERATED_BODY \
    public: using Super = UActorComponent; static UClass* StaticClass() { return nullptr; }
