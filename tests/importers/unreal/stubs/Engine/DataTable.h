/*
 * Declares FTableRowBase as a polymorphic row base and a UDataTable whose lookups find nothing:
 * GetRowStruct and FindRow return null, and GetRowNames returns an empty array.
 */
#pragma once
#include "CoreMinimal.h"

struct FTableRowBase
{
    virtual ~FTableRowBase() = default;
};

class UDataTable : public UObject
{
public:
    const UScriptStruct* GetRowStruct() const { return nullptr; }
    TArray<FName> GetRowNames() const { return {}; }
    template <class T>
    T* FindRow(FName RowName, const FString& ContextString, bool bWarnIfRowMissing = true) const
    { (void) RowName; (void) ContextString; (void) bWarnIfRowMissing; return nullptr; }
};
