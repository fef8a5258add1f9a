// The message dialog that ShowMessage shows, on its own for the tests.
#ifndef VELMOR_CORE_WIN32_MESSAGE_DIALOG_H
#define VELMOR_CORE_WIN32_MESSAGE_DIALOG_H

namespace velmor {

// Returns once the user has closed it.
void ShowMessageDialog(const char* message, const char* caption);

}  // namespace velmor

#endif  // VELMOR_CORE_WIN32_MESSAGE_DIALOG_H
