/*
 * Shows GTK native open-file dialogs for the page's dialog open command. The command parses
 * filters from its arguments and calls pickFile. pickFile moves to the main loop, parents the
 * dialog on the first configured window that exists and connects onResponse. A heap Pending
 * carries the dialog and the callback until that response, which frees both and hands a path, a
 * URI or none to the callback.
 */
#include "framework/plugins/dialog_plugin.h"

#include <gtk/gtk.h>

#include <memory>

#include "framework/app.h"
#include "framework/glib_ptr.h"
#include "framework/window.h"

namespace framework {

namespace {

// "*.[pP][dD][fF]": GTK 3 matches patterns case-sensitively.
std::string anyCasePattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // Letters get a bracket pair and other characters pass as they are, so "pdf" becomes
    // "*.[pP][dD][fF]" and "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      ((pattern += '[') += lower) += upper;
      pattern += ']';
    }
  }
  return pattern;
}

struct Pending {
  GtkFileChooserNative* dialog;
  DialogPlugin::PickedFile picked;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership of the Pending made in pickFile, so it is freed on every response.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file) {
      path = file.get();
    } else {
      // A file with no local path falls back to its URI.
      GCharPtr uri(gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)));
      if (uri) path = uri.get();
    }
  }
  // Drops the reference from gtk_file_chooser_native_new before the callback runs.
  g_object_unref(pending->dialog);
  pending->picked(std::move(path));
}

}  // namespace

void DialogPlugin::pickFile(std::vector<FileFilter> filters, PickedFile picked) {
  app_->runOnMain([this, filters = std::move(filters), picked = std::move(picked)]() mutable {
    Window* main = nullptr;
    // Windows are tried in configuration order; when none is open, the dialog has no parent.
    for (const auto& config : app_->context().windows) {
      if ((main = app_->window(config.label)) != nullptr) break;
    }
    auto* pending = new Pending{
        gtk_file_chooser_native_new(nullptr, main != nullptr ? main->gtkWindow() : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr),
        std::move(picked)};
    for (const FileFilter& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        gtk_file_filter_add_pattern(filter, anyCasePattern(ext).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(pending->dialog), filter);  // takes it
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
    g_signal_connect(pending->dialog, "response", G_CALLBACK(onResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  });
}

std::map<std::string, CommandHandler> DialogPlugin::commands() {
  return {{"open", [this](Invocation& inv) {
             std::vector<FileFilter> filters;
             // Missing filters mean none. A filter without a name gets an empty name, and
             // extensions that are not text are skipped.
             for (const auto& f : inv.args.value("filters", nlohmann::json::array())) {
               FileFilter filter{f.value("name", ""), {}};
               for (const auto& e : f.value("extensions", nlohmann::json::array())) {
                 if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
               }
               filters.push_back(std::move(filter));
             }
             pickFile(std::move(filters), [respond = inv.respond](std::optional<std::string> path) {
               // A cancel, or an accept that yields neither a path nor a URI, answers null to the
               // page.
               if (!path) return respond.resolve(nullptr);
               respond.resolve(*path);
             });
           }}};
}

}  // namespace framework
