// Compile-only stand-ins for the Unreal types and macros the importer C++
// files use. Declarations follow the engine's public headers; nothing runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <algorithm>

using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using TCHAR = wchar_t;
// Pastes L onto the literal, so TEXT("a") becomes L"a", a wchar_t string that matches TCHAR.
#define TEXT(x) L##x
// The largest int32, 2147483647.
#define MAX_int32 ((int32) 0x7fffffff)

// The reflection macros expand to nothing, so an annotation such as UPROPERTY(EditAnywhere)
// compiles away.
#define UCLASS(...)
#define USTRUCT(...)
#define UPROPERTY(...)
#define UFUNCTION(...)
#define GENERATED_BODY() TALVERY_STUB_GENERATED_BODY

class UScriptStruct {};
class UClass {};

// Wraps a std::wstring; equality and operator< are those of the wide string, so ordering follows
// wchar_t values.
class FString
{
public:
    FString() = default;
    FString(const TCHAR* text) : value(text) {}
    bool IsEmpty() const { return value.empty(); }
    void Empty() { value.clear(); }
    const TCHAR* operator*() const { return value.c_str(); }
    bool operator==(const FString& other) const { return value == other.value; }
    bool operator!=(const FString& other) const { return value != other.value; }
    bool operator<(const FString& other) const { return value < other.value; }
    // Ignores the format and every argument through a comma fold over the pack, and returns an
    // empty string.
    template <typename... Args>
    static FString Printf(const TCHAR* format, Args... args) { (void) format; ((void) args, ...); return {}; }
private:
    std::wstring value;
};

// IsNone is true for a default-built name or one made from empty text; names compare by their
// exact text.
class FName
{
public:
    FName() = default;
    FName(const TCHAR* text) : value(text) {}
    bool IsNone() const { return value.IsEmpty(); }
    FString ToString() const { return value; }
    bool operator==(const FName& other) const { return value == other.value; }
    bool operator!=(const FName& other) const { return !(value == other.value); }
private:
    FString value;
};

// Wraps a std::vector. IndexOfByKey returns the first index whose element equals the key under ==,
// or -1 when no element does. Sort hands the predicate to std::sort, so equal elements may change
// order.
template <typename T>
class TArray
{
public:
    int32 Num() const { return (int32) items.size(); }
    T& operator[](int32 index) { return items[(size_t) index]; }
    const T& operator[](int32 index) const { return items[(size_t) index]; }
    template <typename Predicate>
    void Sort(Predicate predicate) { std::sort(items.begin(), items.end(), predicate); }
    template <typename Key>
    int32 IndexOfByKey(const Key& key) const
    {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == key)
                return (int32) i;
        return -1;
    }
    auto begin() { return items.begin(); }
    auto end() { return items.end(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
private:
    std::vector<T> items;
};

// Holds a raw pointer that is null by default and converts implicitly to T*; it owns nothing.
template <typename T>
class TObjectPtr
{
public:
    TObjectPtr() = default;
    TObjectPtr(T* object) : pointer(object) {}
    T* operator->() const { return pointer; }
    operator T*() const { return pointer; }
private:
    T* pointer = nullptr;
};

template <typename T>
class TSoftObjectPtr
{
public:
    // Always returns null, so callers take their not-loaded path.
    T* LoadSynchronous() const { return nullptr; }
};

class UObject
{
public:
    virtual ~UObject() = default;
};

// Always returns null, whatever the outer and name.
template <typename T>
T* NewObject(UObject* outer, FName name) { (void) outer; (void) name; return nullptr; }

// Declares an empty delegate type. AddDynamic below forwards the member pointer together with its
// text, so AddDynamic(this, &UX::OnDone) passes the name "&UX::OnDone".
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE(Name) \
    struct Name \
    { \
        template <typename UserClass> \
        void __Internal_AddDynamic(UserClass* object, void (UserClass::*function)(), const char* name) { (void) object; (void) function; (void) name; } \
        void Broadcast() const {} \
    };
// The two-parameter form only gives Broadcast the typed parameters, and it ignores them.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(Name, T1, N1, T2, N2) \
    struct Name \
    { \
        void Broadcast(T1 N1, T2 N2) const { (void) N1; (void) N2; } \
    };
#define AddDynamic(UserObject, FuncName) __Internal_AddDynamic(UserObject, FuncName, #FuncName)
