#pragma once

// The Unity and Unreal importer files compiled into the plug-in, looked up by
// their exact resource names.
namespace TalveryImporters
{
// The resource's bytes (UTF-8, exactly the file) and their count, or null and
// 0 for a null, empty or unknown name.
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);

// The resource's original file name, or null for an unknown name.
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);

constexpr int namedResourceListSize = 10;
extern const char* namedResourceList[];
extern const char* originalFilenames[];
}
