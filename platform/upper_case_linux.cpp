#include "platform/upper_case.h"

namespace morvane::platform {

// X reports output and monitor names in ASCII.
void UpperCaseName(char* name) {
    for (; *name != '\0'; ++name) {
        if (*name >= 'a' && *name <= 'z') {
            *name = static_cast<char>(*name - 'a' + 'A');
        }
    }
}

}  // namespace morvane::platform
