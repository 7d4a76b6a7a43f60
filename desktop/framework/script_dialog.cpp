/*
 * Replaces the web view's confirm() dialog with a GTK message dialog over the owner window. The
 * texts and owner live in an `Asking` owned by the signal connection. Each question gets a heap
 * `Question` holding a reference to the WebKit dialog. The box's response answers it, and the
 * box's destroy handler answers "no" if it is still open, then releases it.
 */
#include "framework/script_dialog.h"

namespace framework {
namespace {

struct Asking {
  ConfirmDialogTexts texts;
  GtkWindow* owner;
};

// One question on screen: the page's dialog, held until it is answered.
struct Question {
  WebKitScriptDialog* dialog;
  bool answered = false;
};

void answer(Question& q, bool confirmed) {
  // Answers only once: `onResponse` answers and then destroys the box, whose destroy handler would
  // answer again.
  if (q.answered) return;
  q.answered = true;
  webkit_script_dialog_confirm_set_confirmed(q.dialog, confirmed);
  webkit_script_dialog_close(q.dialog);
}

void onResponse(GtkDialog* box, gint response, gpointer data) {
  // Any response other than OK, such as closing the box, counts as no.
  answer(*static_cast<Question*>(data), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// The window may go with the question still open: the page then hears "no".
void onDestroy(GtkWidget*, gpointer data) {
  auto* q = static_cast<Question*>(data);
  answer(*q, false);
  // Drops the reference taken when the question was made, then frees the question.
  webkit_script_dialog_unref(q->dialog);
  delete q;
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // Returning FALSE leaves alerts, prompts and the other kinds to the web view's own handling.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const Asking& asking = *static_cast<Asking*>(data);
  GtkWidget* box = gtk_message_dialog_new(
      asking.owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), asking.texts.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), asking.texts.cancel.c_str(), GTK_RESPONSE_CANCEL,
                         asking.texts.ok.c_str(), GTK_RESPONSE_OK, nullptr);
  // As the web view's own dialog: Enter confirms, Escape declines.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  auto* q = new Question{webkit_script_dialog_ref(dialog)};
  g_signal_connect(box, "response", G_CALLBACK(onResponse), q);
  g_signal_connect(box, "destroy", G_CALLBACK(onDestroy), q);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void answerConfirmInOwnDialog(WebKitWebView* view, GtkWindow* owner, ConfirmDialogTexts texts) {
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(onScriptDialog), new Asking{std::move(texts), owner},
      [](gpointer data, GClosure*) { delete static_cast<Asking*>(data); }, GConnectFlags{});
}

}  // namespace framework
