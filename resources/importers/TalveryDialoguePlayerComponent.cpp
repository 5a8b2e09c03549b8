// Talvery dialogue player for Unreal: see TalveryDialoguePlayerComponent.h.
#include "TalveryDialoguePlayerComponent.h"

#include "Components/AudioComponent.h"
#include "Engine/DataTable.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Sound/SoundWave.h"

UTalveryDialoguePlayerComponent::UTalveryDialoguePlayerComponent()
{
    PrimaryComponentTick.bCanEverTick = false;
}

void UTalveryDialoguePlayerComponent::BeginPlay()
{
    Super::BeginPlay();
    EnsureVoice();
}

void UTalveryDialoguePlayerComponent::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    if (Voice != nullptr)
    {
        bStopping = true;
        Voice->Stop();
        Voice->DestroyComponent();
        Voice = nullptr;
        bStopping = false;
    }
    Super::EndPlay(EndPlayReason);
}

bool UTalveryDialoguePlayerComponent::Fail(const FString& Message)
{
    LastError = Message;
    return false;
}

bool UTalveryDialoguePlayerComponent::EnsureVoice()
{
    if (Voice != nullptr)
        return true;
    AActor* Owner = GetOwner();
    if (Owner == nullptr || GetWorld() == nullptr || !Owner->IsActorInitialized())
        return Fail(TEXT("Player needs a registered actor in a game world."));

    Voice = NewObject<UAudioComponent>(Owner, TEXT("TalveryVoice"));
    Voice->bAutoActivate = false;
    Voice->bAutoDestroy = false;
    Voice->bAllowSpatialization = false;
    Voice->bIsUISound = true;
    Voice->SetVolumeMultiplier(0.35f);
    if (USceneComponent* Root = Owner->GetRootComponent())
        Voice->SetupAttachment(Root);
    Voice->RegisterComponent();
    Voice->OnAudioFinished.AddDynamic(this, &UTalveryDialoguePlayerComponent::HandleAudioFinished);
    return true;
}

void UTalveryDialoguePlayerComponent::HandleAudioFinished()
{
    if (!bStopping)
        ++CompletedCount;
}

bool UTalveryDialoguePlayerComponent::SortedRows(TArray<FName>& OutNames) const
{
    if (DialogueTable == nullptr || DialogueTable->GetRowStruct() != FTalveryDialogueRow::StaticStruct())
        return false;
    OutNames = DialogueTable->GetRowNames();
    OutNames.Sort([](const FName& A, const FName& B) { return A.ToString() < B.ToString(); });
    return OutNames.Num() > 0;
}

bool UTalveryDialoguePlayerComponent::PlayRow(FName RowName)
{
    if (!EnsureVoice())
        return false;
    if (DialogueTable == nullptr || DialogueTable->GetRowStruct() != FTalveryDialogueRow::StaticStruct())
        return Fail(TEXT("Assign a DataTable using FTalveryDialogueRow."));

    const FTalveryDialogueRow* Row = DialogueTable->FindRow<FTalveryDialogueRow>(RowName, TEXT("Talvery"), false);
    if (Row == nullptr || Row->CharacterId.IsEmpty() || Row->LineId.IsEmpty() || Row->Variant < 1)
        return Fail(TEXT("Dialogue row is missing or has invalid identity/variant metadata."));

    USoundWave* Sound = Row->Audio.LoadSynchronous();
    if (Sound == nullptr)
        return Fail(TEXT("Referenced SoundWave could not be loaded."));

    bStopping = true;
    Voice->Stop();
    bStopping = false;
    Voice->SetSound(Sound);
    Voice->Play();
    if (!Voice->IsPlaying())
        return Fail(TEXT("Audio playback did not start. Check the audio device and sound settings."));

    CurrentRow = *Row;
    CurrentKey = RowName;
    LastError.Empty();
    OnDialogueStarted.Broadcast(RowName, CurrentRow);
    return true;
}

bool UTalveryDialoguePlayerComponent::PlayLine(const FString& LineId, int32 Variant)
{
    TArray<FName> Names;
    if (!SortedRows(Names))
        return Fail(TEXT("The dialogue table is empty or uses a different row type."));
    for (const FName& Name : Names)
    {
        const FTalveryDialogueRow* Row = DialogueTable->FindRow<FTalveryDialogueRow>(Name, TEXT("Talvery"), false);
        if (Row != nullptr && Row->LineId == LineId && Row->Variant == Variant)
            return PlayRow(Name);
    }
    return Fail(TEXT("Line/variant was not found."));
}

bool UTalveryDialoguePlayerComponent::PlayNext()
{
    TArray<FName> Names;
    if (!SortedRows(Names))
        return Fail(TEXT("The dialogue table is empty or uses a different row type."));
    const int32 Index = Names.IndexOfByKey(CurrentKey);
    return PlayRow(Names[(Index + 1) % Names.Num()]);
}

// The current line's variant after this one, wrapping within the line; with
// no other variant, the next row.
bool UTalveryDialoguePlayerComponent::PlayNextVariant()
{
    TArray<FName> Names;
    if (!SortedRows(Names))
        return Fail(TEXT("The dialogue table is empty or uses a different row type."));
    if (CurrentKey.IsNone())
        return PlayNext();

    FName Smallest;
    FName Next;
    int32 SmallestVariant = MAX_int32;
    int32 NextVariant = MAX_int32;
    for (const FName& Name : Names)
    {
        const FTalveryDialogueRow* Row = DialogueTable->FindRow<FTalveryDialogueRow>(Name, TEXT("Talvery"), false);
        if (Row == nullptr || Row->LineId != CurrentRow.LineId || Row->Variant < 1)
            continue;
        if (Row->Variant < SmallestVariant)
        {
            SmallestVariant = Row->Variant;
            Smallest = Name;
        }
        if (Row->Variant > CurrentRow.Variant && Row->Variant < NextVariant)
        {
            NextVariant = Row->Variant;
            Next = Name;
        }
    }
    const FName Chosen = NextVariant != MAX_int32 ? Next : Smallest;
    if (Chosen.IsNone() || Chosen == CurrentKey)
        return PlayNext();
    return PlayRow(Chosen);
}

void UTalveryDialoguePlayerComponent::StopDialogue()
{
    if (Voice != nullptr)
    {
        bStopping = true;
        Voice->Stop();
        bStopping = false;
    }
}

bool UTalveryDialoguePlayerComponent::IsPlaying() const
{
    return Voice != nullptr && Voice->IsPlaying();
}

FString UTalveryDialoguePlayerComponent::MetadataText() const
{
    if (CurrentKey.IsNone())
        return TEXT("Press Space to play a dialogue clip.");
    const FTalveryDialogueRow& R = CurrentRow;
    return FString::Printf(
        TEXT("%s (%s, %s)\nCharacter %s\nLine %s / v%d / %s\n%s: amount %.1f, distance %.1f, occlusion %.1f, room %.1f, signal %.1f\nSeed %lld | %s"),
        *R.CharacterName, *R.Family, *R.Locale, *R.CharacterId, *R.LineId, R.Variant, *R.SourceName,
        *R.Scenario, R.SceneAmount, R.Distance, R.Occlusion, R.Room, R.Signal,
        static_cast<long long>(R.Seed), *R.BaseRecipe);
}
