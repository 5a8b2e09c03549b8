/*
 * Looks up the embedded importer files by name using three arrays kept in the same order: resource
 * names, original file names, and data/size pairs from the generated data header. Both public
 * lookups turn a name into an index with `indexOf` and read that index from the other arrays. A
 * new resource needs an entry at the same position in all three, and `namedResourceListSize` must
 * match the count.
 */
#include "recording/ImporterResources.h"

#include "TalveryImportersData.h"

#include <cstdint>
#include <cstring>

namespace TalveryImporters
{
const char* namedResourceList[] = {
    "TalveryDialogueCatalog_cs",
    "TalveryDialogueImporter_cs",
    "TalveryDialoguePlayer_cs",
    "TalveryDialogueDemoBuilder_cs",
    "import_talvery_dialogue_py",
    "TalveryDialogueRow_h",
    "TalveryDialoguePlayerComponent_h",
    "TalveryDialoguePlayerComponent_cpp",
    "TalverySessionImporter_cs",
    "import_talvery_session_py",
};

const char* originalFilenames[] = {
    "TalveryDialogueCatalog.cs",
    "TalveryDialogueImporter.cs",
    "TalveryDialoguePlayer.cs",
    "TalveryDialogueDemoBuilder.cs",
    "import_talvery_dialogue.py",
    "TalveryDialogueRow.h",
    "TalveryDialoguePlayerComponent.h",
    "TalveryDialoguePlayerComponent.cpp",
    "TalverySessionImporter.cs",
    "import_talvery_session.py",
};

namespace
{
struct Resource
{
    const char* data;
    int size;
};

// Same order as namedResourceList.
const Resource resources[namedResourceListSize] = {
    { TalveryImportersData::TalveryDialogueCatalog_cs, TalveryImportersData::TalveryDialogueCatalog_csSize },
    { TalveryImportersData::TalveryDialogueImporter_cs, TalveryImportersData::TalveryDialogueImporter_csSize },
    { TalveryImportersData::TalveryDialoguePlayer_cs, TalveryImportersData::TalveryDialoguePlayer_csSize },
    { TalveryImportersData::TalveryDialogueDemoBuilder_cs, TalveryImportersData::TalveryDialogueDemoBuilder_csSize },
    { TalveryImportersData::import_talvery_dialogue_py, TalveryImportersData::import_talvery_dialogue_pySize },
    { TalveryImportersData::TalveryDialogueRow_h, TalveryImportersData::TalveryDialogueRow_hSize },
    { TalveryImportersData::TalveryDialoguePlayerComponent_h, TalveryImportersData::TalveryDialoguePlayerComponent_hSize },
    { TalveryImportersData::TalveryDialoguePlayerComponent_cpp, TalveryImportersData::TalveryDialoguePlayerComponent_cppSize },
    { TalveryImportersData::TalverySessionImporter_cs, TalveryImportersData::TalverySessionImporter_csSize },
    { TalveryImportersData::import_talvery_session_py, TalveryImportersData::import_talvery_session_pySize },
};

// Multiplies by 31 and adds each byte, wrapping at 32 bits: "ab" gives 97 * 31 + 98 = 3105.
std::uint32_t nameHash (const char* name)
{
    std::uint32_t h = 0;
    for (auto* p = reinterpret_cast<const unsigned char*> (name); *p != 0; ++p)
        h = h * 31u + *p;
    return h;
}

// The hash selects candidates; only an exact name matches, so two names with
// one hash can never stand in for each other.
int indexOf (const char* name)
{
    // A null or empty name fails before any hashing.
    if (name == nullptr || *name == 0)
        return -1;
    const auto h = nameHash (name);
    // A linear scan that rehashes each listed name on every call.
    for (int i = 0; i < namedResourceListSize; ++i)
        if (nameHash (namedResourceList[i]) == h && std::strcmp (namedResourceList[i], name) == 0)
            return i;
    return -1;
}
} // namespace

const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    const int i = indexOf (resourceNameUTF8);
    if (i < 0)
    {
        // The size is always written, even when the name is unknown.
        dataSizeInBytes = 0;
        return nullptr;
    }
    dataSizeInBytes = resources[i].size;
    return resources[i].data;
}

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    const int i = indexOf (resourceNameUTF8);
    return i < 0 ? nullptr : originalFilenames[i];
}
} // namespace TalveryImporters
