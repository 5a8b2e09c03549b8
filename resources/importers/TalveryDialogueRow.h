// Talvery dialogue table row. Add this header to a C++ module of your
// project, build, then import Unreal/dialogue_table.csv as a DataTable with
// the row type TalveryDialogueRow (or pass "/Script/<YourModule>.TalveryDialogueRow"
// to import_bundle). Columns follow dialogue_table.csv; Name is the row name.
#pragma once

#include "CoreMinimal.h"
#include "Engine/DataTable.h"
#include "Sound/SoundWave.h"
#include "TalveryDialogueRow.generated.h"

USTRUCT(BlueprintType)
struct FTalveryDialogueRow : public FTableRowBase
{
    GENERATED_BODY()

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    TSoftObjectPtr<USoundWave> Audio;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString CharacterId;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString CharacterName;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString Family;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString BaseRecipe;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString LineId;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString SourceName;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    int32 Variant = 0;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString Locale;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    int64 Seed = 0;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString Scenario;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    float SceneAmount = 0.0f;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    float Distance = 0.0f;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    float Occlusion = 0.0f;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    float Room = 0.0f;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    float Signal = 0.0f;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    float Duration = 0.0f;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    int32 SampleRate = 48000;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    int32 Channels = 1;

    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Talvery")
    FString Sha256;
};
