/*
 * Reads the locale variables; getenv's null for an unset one is passed over by LanguageOfLocale.
 */
#include <cstdlib>

#include "PlayerText.h"

Language SystemLanguage()
{
    return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}
