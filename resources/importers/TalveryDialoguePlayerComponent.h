// Talvery dialogue player for Unreal. Copy it with TalveryDialogueRow.h into
// the same C++ module, add the component to an actor, assign the imported
// DialogueTable and call PlayLine, PlayNext or PlayNextVariant.
#pragma once

#include "CoreMinimal.h"
#include "Components/ActorComponent.h"
#include "TalveryDialogueRow.h"
#include "TalveryDialoguePlayerComponent.generated.h"

class UAudioComponent;
class UDataTable;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FTalveryDialogueStarted, FName, RowName, const FTalveryDialogueRow&, Row);

UCLASS(ClassGroup = (Audio), meta = (BlueprintSpawnableComponent))
class UTalveryDialoguePlayerComponent : public UActorComponent
{
    GENERATED_BODY()

public:
    UTalveryDialoguePlayerComponent();

    UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Talvery")
    TObjectPtr<UDataTable> DialogueTable;

    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Talvery")
    TObjectPtr<UAudioComponent> Voice;

    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Talvery")
    FTalveryDialogueRow CurrentRow;

    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Talvery")
    FName CurrentKey;

    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString LastError;

    // Clips that played to their end; a stop does not count.
    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Talvery")
    int32 CompletedCount = 0;

    UPROPERTY(BlueprintAssignable, Category = "Talvery")
    FTalveryDialogueStarted OnDialogueStarted;

    UFUNCTION(BlueprintCallable, Category = "Talvery")
    bool PlayRow(FName RowName);

    UFUNCTION(BlueprintCallable, Category = "Talvery")
    bool PlayLine(const FString& LineId, int32 Variant);

    UFUNCTION(BlueprintCallable, Category = "Talvery")
    bool PlayNext();

    UFUNCTION(BlueprintCallable, Category = "Talvery")
    bool PlayNextVariant();

    UFUNCTION(BlueprintCallable, Category = "Talvery")
    void StopDialogue();

    UFUNCTION(BlueprintPure, Category = "Talvery")
    bool IsPlaying() const;

    UFUNCTION(BlueprintPure, Category = "Talvery")
    FString MetadataText() const;

protected:
    virtual void BeginPlay() override;
    virtual void EndPlay(const EEndPlayReason::Type EndPlayReason) override;

private:
    UFUNCTION()
    void HandleAudioFinished();

    bool Fail(const FString& Message);
    bool EnsureVoice();
    bool SortedRows(TArray<FName>& OutNames) const;

    bool bStopping = false;
};
