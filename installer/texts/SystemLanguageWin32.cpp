#include <windows.h>

#include "PlayerText.h"

// The language of the user's interface (what the player chose in the
// system's settings), not the locale's formats: a Chinese primary language,
// whatever its country or script, is Chinese.
Language SystemLanguage()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? Language::Chinese : Language::English;
}
