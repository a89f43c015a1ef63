#include "Resources.h"

#include <cstring>

// Weak, so that a program linked without a skin library links and simply has
// no resources.
extern "C" const ResourceEntry* OrvaneResourceTable() __attribute__((weak));

bool FindResourceBlock(int id, const char* type, ResourceBlock* out)
{
    ResourceBlock found = {nullptr, 0};
    bool ok = false;
    if (type && OrvaneResourceTable) {
        for (const ResourceEntry* e = OrvaneResourceTable(); e && e->type; ++e) {
            if (e->id == id && std::strcmp(e->type, type) == 0) {
                found.data = e->begin;
                found.size = static_cast<size_t>(e->end - e->begin);
                ok = true;
                break;
            }
        }
    }
    if (out)
        *out = found;
    return ok;
}
