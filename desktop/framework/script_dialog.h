// The page's confirm() answered by a dialog of the application's own: modal
// to the page's window, titled with the application's name, with buttons in
// the page's language, instead of the web view's default dialog (titled
// with the page's address, its buttons in the system's language).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace framework {

struct ConfirmDialogTexts {
  std::string title;
  std::string cancel;
  std::string ok;
};

// From now on the view's confirm() shows this dialog over `owner`; the page
// waits for the user's answer, which comes from the dialog's response on
// the main loop. Other script dialogs stay the web view's.
void answerConfirmInOwnDialog(WebKitWebView* view, GtkWindow* owner, ConfirmDialogTexts texts);

}  // namespace framework
