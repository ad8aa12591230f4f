#pragma once

namespace vn {

// Installs Qt's own Chinese texts (standard buttons, the file, font and input
// dialogs, context menus, the socket and serial-port messages) for the whole
// program, once per process, and makes Chinese (China) the default locale, so
// that Qt's locale-dependent words (the kinds of files) are Chinese as well;
// start-up calls it before any window exists.
// The catalogues come from the program's resources, built from the system's
// Qt translations, or else from the system's translations folder. Returns
// false when Qt's base catalogue could be loaded from neither: Qt's texts then
// stay in English and everything else works as before.
bool installQtTranslations();

} // namespace vn
