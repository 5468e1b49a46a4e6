#pragma once
// Test seam of the temporary parts: a routine run each time a part has just been created
// and is not yet locked, so that a test can run another download's cleanup
// (remove_stale_parts) at that very moment. None is installed outside tests.

#include <filesystem>

namespace vardelle::book {

using PartCreatedHook = void (*)(const std::filesystem::path& part);

// `hook` runs after each creation from now on; nullptr for none.
void set_part_created_hook(PartCreatedHook hook);

}  // namespace vardelle::book
