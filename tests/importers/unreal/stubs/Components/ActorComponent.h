/*
 * Declares the component classes the importer code compiles against: UActorComponent derives from
 * UObject and USceneComponent from it. Every method body ignores its arguments, and GetOwner and
 * GetWorld return null, so only forward declarations of AActor and UWorld are needed.
 */
#pragma once
#include "CoreMinimal.h"

class AActor;
class UWorld;

namespace EEndPlayReason
{
    /* The enumerators take values in declaration order, so Destroyed is 0 and Quit is 4. */
    enum Type : uint8 { Destroyed, LevelTransition, EndPlayInEditor, RemovedFromWorld, Quit };
}

struct FActorComponentTickFunction
{
    bool bCanEverTick = true;
};

class UActorComponent : public UObject
{
public:
    FActorComponentTickFunction PrimaryComponentTick;
    bool bAutoActivate = false;
    AActor* GetOwner() const { return nullptr; }
    UWorld* GetWorld() const { return nullptr; }
    void RegisterComponent() {}
    void DestroyComponent(bool bPromoteChildren = false) { (void) bPromoteChildren; }
protected:
    virtual void BeginPlay() {}
    virtual void EndPlay(const EEndPlayReason::Type EndPlayReason) { (void) EndPlayReason; }
};

class USceneComponent : public UActorComponent
{
public:
    void SetupAttachment(USceneComponent* InParent, FName InSocketName = FName()) { (void) InParent; (void) InSocketName; }
};
