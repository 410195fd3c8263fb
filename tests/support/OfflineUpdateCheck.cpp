#include <cstdlib>

namespace
{
// Tests never ask the maker's web service: the update check stays off unless a test points it
// at a server of its own. Runs before main, so every processor of every test sees it.
const bool updateCheckOffline = setenv ("QUILLMOSS_UPDATE_URL", "", 1) == 0;
} // namespace
