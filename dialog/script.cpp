#include "dialog/script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/surface.h"
#include "support/text.h"

namespace {

enum { SCRIPT_LINE_SIZE = 8192 };

char* trim(char* s) {
  while (text_is_space(*s)) s++;
  char* end = s + std::strlen(s);
  while (end > s && text_is_space(end[-1])) *--end = 0;
  return s;
}

bool run_action(DLGUSER* user, const DLG_TEMPLATE* tpl, char* raw, char* error, size_t error_size) {
  char* line = trim(raw);
  if (!*line || *line == '#') return true;
  char* arg = line;
  while (*arg && *arg != ' ' && *arg != '\t') arg++;
  if (*arg) *arg++ = 0;
  arg = trim(arg);
  const char* verb = line;
  char* value = nullptr;
  if (char* eq = std::strchr(arg, '=')) {
    *eq = 0;
    value = trim(eq + 1);
    arg = trim(arg);
  }
  auto fail = [&](const char* why) {
    std::snprintf(error, error_size, "%s: %s %s", why, verb, arg);
    return false;
  };
  if (text_equal_nocase(verb, "wait")) {
    char* end = nullptr;
    long ms = std::strtol(arg, &end, 10);
    if (end == arg || ms < 0) return fail("bad time");
    user->wait(static_cast<uint32_t>(ms));
    return true;
  }
  if (text_equal_nocase(verb, "enter")) {
    user->press_enter();
    return true;
  }
  if (text_equal_nocase(verb, "escape")) {
    user->press_escape();
    return true;
  }
  if (text_equal_nocase(verb, "choose")) {
    int index = *arg ? user->find_item(IDC_INTERFACE_LIST, arg) : -1;
    if (index < 0) return fail("no such interface");
    return user->choose_item(IDC_INTERFACE_LIST, index) || fail("list disabled");
  }
  int id = script_control(tpl, arg);
  if (id == DLG_NONE) return fail("no such control");
  if (text_equal_nocase(verb, "set")) {
    return (value && user->type_text(id, value)) || fail("cannot type into");
  }
  if (text_equal_nocase(verb, "select")) {
    if (!value) return fail("no item given");
    int index = user->find_item(id, value);
    char* end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (index < 0 && end != value && *end == 0) index = static_cast<int>(n);
    return user->choose_item(id, index) || fail("cannot select in");
  }
  if (text_equal_nocase(verb, "tick") || text_equal_nocase(verb, "untick")) {
    int state = user->check_state(id);
    if (state < 0) return fail("not a check box");
    bool want = text_equal_nocase(verb, "tick");
    if ((state == 1) != want) return user->click(id) || fail("disabled");
    return true;
  }
  if (text_equal_nocase(verb, "press")) return user->click(id) || fail("cannot press");
  if (text_equal_nocase(verb, "show")) {
    char text[SCRIPT_LINE_SIZE];
    bool enabled = true;
    int checked = -1;
    if (!user->describe(id, text, sizeof text, &enabled, &checked)) return fail("cannot read");
    char line[SCRIPT_LINE_SIZE + 256];
    std::snprintf(line, sizeof line, "%s: \"%s\"%s%s", arg, text, enabled ? "" : " disabled",
                  checked < 0 ? "" : checked ? " ticked" : " unticked");
    user->report(line);
    return true;
  }
  return fail("unknown action");
}

}  // namespace

int script_control(const DLG_TEMPLATE* tpl, const char* name) {
  if (!tpl || !name) return DLG_NONE;
  char* end = nullptr;
  long id = std::strtol(name, &end, 10);
  if (end && end != name && *end == 0 && find_template_control(tpl, static_cast<int>(id)))
    return static_cast<int>(id);
  for (int i = 0; i < tpl->count; i++) {
    const DLG_CONTROL* d = &tpl->controls[i];
    if (d->id != -1 && d->text[0] && text_equal_nocase(d->text, name)) return d->id;
  }
  for (int i = 0; i + 1 < tpl->count; i++) {
    const DLG_CONTROL* d = &tpl->controls[i];
    if (d->kind == DLGK_LABEL && d->id == -1 && text_equal_nocase(d->text, name)) {
      for (int j = i + 1; j < tpl->count; j++) {
        if (tpl->controls[j].id != -1) return tpl->controls[j].id;
      }
    }
  }
  return DLG_NONE;
}

bool play_dialog_script(DLGUSER* user, const DLG_TEMPLATE* tpl, const char* script, char* error,
                        size_t error_size) {
  if (error && error_size) error[0] = 0;
  if (!script) return true;
  char line[SCRIPT_LINE_SIZE];
  const char* p = script;
  while (*p && !user->ended()) {
    size_t n = std::strcspn(p, "\n;");
    size_t take = n < sizeof line - 1 ? n : sizeof line - 1;
    std::memcpy(line, p, take);
    line[take] = 0;
    p += n;
    if (*p) p++;
    if (!run_action(user, tpl, line, error, error_size)) return false;
    user->settle();
  }
  return true;
}
