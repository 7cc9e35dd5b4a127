// The setup dialog on Windows, seen from the host: a top-level window of
// the host's owns it, and a dialog script is played from a thread of the
// host's the way a person's actions reach a real dialog: clicks as button
// clicks, typing as text changes of the field, choices as the list's
// selection change, Enter and Escape as keys for the dialog's own keyboard
// handling. Message boxes that come up meanwhile are read and answered.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dialog/script.h"
#include "dialog/template.h"
#include "host/os.h"

namespace ovhost {
namespace {

const char kOwnerClass[] = "OrvaneHostWindow";

// A window of this process of the system's dialog class.
struct FOUND {
  HWND setup = nullptr;
  HWND box = nullptr;
};
BOOL CALLBACK find_dialogs(HWND w, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
  char cls[32] = "";
  GetClassNameA(w, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") != 0) return TRUE;
  FOUND* f = reinterpret_cast<FOUND*>(param);
  if (GetDlgItem(w, IDC_MONITOR))
    f->setup = w;
  else
    f->box = w;
  return TRUE;
}
FOUND find() {
  FOUND f;
  EnumWindows(find_dialogs, reinterpret_cast<LPARAM>(&f));
  return f;
}

// Asked of the control itself: the system's copy of another thread's
// window text is not what an edit field holds.
std::string window_text(HWND w) {
  char buf[8192] = "";
  DWORD_PTR got = 0;
  if (!w || !SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000,
                                 &got))
    return "";
  buf[sizeof buf - 1] = 0;
  return buf;
}

// The text of a message box is its longest static control.
BOOL CALLBACK longest_static(HWND w, LPARAM param) {
  char cls[16] = "";
  GetClassNameA(w, cls, sizeof cls);
  if (_stricmp(cls, "Static") == 0) {
    std::string t = window_text(w);
    std::string* best = reinterpret_cast<std::string*>(param);
    if (t.size() > best->size()) *best = t;
  }
  return TRUE;
}

class WIN32_USER : public DLGUSER {
 public:
  WIN32_USER(HWND dialog, OS_DIALOG_TRACE trace, void* user) : dialog_(dialog), trace_(trace), user_(user) {}

  bool click(int id) override {
    HWND c = usable(id);
    if (!c) return false;
    // Posted, as the click of a person is: the dialog may answer it with a
    // message box of its own, which must not hold this thread.
    PostMessageA(c, BM_CLICK, 0, 0);
    return true;
  }
  bool type_text(int id, const char* text) override {
    HWND c = usable(id);
    if (!c) return false;
    focus(c);
    SendMessageA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return true;
  }
  bool choose_item(int id, int index) override {
    HWND c = usable(id);
    if (!c) return false;
    bool list = is_list(c);
    LRESULT count = SendMessageA(c, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    if (index < -1 || index >= count) return false;
    focus(c);
    SendMessageA(c, list ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    PostMessageA(dialog_, WM_COMMAND, MAKEWPARAM(id, list ? LBN_SELCHANGE : CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
    return true;
  }
  void press_enter() override { key(VK_RETURN); }
  void press_escape() override { key(VK_ESCAPE); }
  void wait(uint32_t ms) override {
    DWORD start = GetTickCount();
    while (!ended() && GetTickCount() - start < ms) {
      watch();
      Sleep(20);
    }
  }
  int find_item(int id, const char* prefix) override {
    HWND c = GetDlgItem(dialog_, id);
    if (!c) return -1;
    LRESULT n = SendMessageA(c, is_list(c) ? LB_FINDSTRING : CB_FINDSTRING, static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>(prefix));
    return n < 0 ? -1 : static_cast<int>(n);
  }
  int check_state(int id) override {
    HWND c = GetDlgItem(dialog_, id);
    if (!c) return -1;
    LONG style = GetWindowLongA(c, GWL_STYLE) & BS_TYPEMASK;
    if (style != BS_AUTOCHECKBOX && style != BS_CHECKBOX) return -1;
    return SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  }
  bool ended() override { return !IsWindow(dialog_); }
  bool describe(int id, char* text, int size, bool* enabled, int* checked) override {
    HWND c = GetDlgItem(dialog_, id);
    if (!c || size <= 0) return false;
    std::string t = window_text(c);
    std::snprintf(text, static_cast<size_t>(size), "%s", t.c_str());
    *enabled = IsWindowEnabled(c) != 0;
    *checked = check_state(id);
    return true;
  }
  void report(const char* line) override { say(line); }
  // What an action set off shows within a moment: message boxes, labels.
  void settle() override { wait(300); }

  // Reports what changed on the dialog since the last look (the status
  // label, the identification, the newest line of Incoming Data) and reads
  // and answers a message box.
  void watch() {
    FOUND f = find();
    if (ended()) return;
    if (f.box) {
      std::string text;
      EnumChildWindows(f.box, longest_static, reinterpret_cast<LPARAM>(&text));
      say("[" + window_text(f.box) + "] " + text);
      PostMessageA(f.box, WM_COMMAND, IDOK, 0);
      Sleep(50);
    }
    if (ended()) return;
    shown(IDC_INTERFACE_STATUS, &status_, "");
    shown(IDC_ID_LABEL, &id_label_, "");
    std::string incoming = window_text(GetDlgItem(dialog_, IDC_INCOMING));
    while (!incoming.empty() && (incoming.back() == '\n' || incoming.back() == '\r')) incoming.pop_back();
    size_t cut = incoming.find_last_of('\n');
    std::string last = cut == std::string::npos ? incoming : incoming.substr(cut + 1);
    if (!last.empty() && last != last_line_) say("> " + last);
    last_line_ = last;
  }

  void say(const std::string& text) {
    if (trace_) trace_(user_, text.c_str());
  }

 private:
  HWND usable(int id) {
    HWND c = GetDlgItem(dialog_, id);
    return c && IsWindowEnabled(c) ? c : nullptr;
  }
  static bool is_list(HWND c) {
    char cls[16] = "";
    GetClassNameA(c, cls, sizeof cls);
    return _stricmp(cls, "ListBox") == 0;
  }
  // Through the dialog manager, on the dialog's own thread, as tabbing does.
  void focus(HWND c) { SendMessageA(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE); }
  void key(int vk) {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    HWND target = dialog_;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog_, nullptr), &gui) && gui.hwndFocus) target = gui.hwndFocus;
    PostMessageA(target, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(vk), 1 | (1u << 30) | (1u << 31));
  }
  void shown(int id, std::string* seen, const char*) {
    std::string now = window_text(GetDlgItem(dialog_, id));
    size_t end = now.find_last_not_of(' ');
    now = end == std::string::npos ? "" : now.substr(0, end + 1);
    if (!now.empty() && now != *seen) say(now);
    *seen = now;
  }

  HWND dialog_;
  OS_DIALOG_TRACE trace_;
  void* user_;
  std::string status_, id_label_, last_line_;
};

struct DIALOG_HOST {
  HWND owner = nullptr;
  std::thread player;
  std::atomic<bool> stop{false};
  std::string script;
  bool restore_boxes = false;
};
DIALOG_HOST g_host;

// For tests: every control of the live dialog, in the order of its
// children, with the rectangle the template asks for (through the dialog's
// own unit conversion) and the one it has, in client pixels:
//   id|class|text|enabled|want left top right bottom|have left top right bottom|style|extended style
void write_layout(HWND dialog, const char* path) {
  FILE* out = std::fopen(path, "w");
  if (!out) return;
  int i = 0;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++i) {
    RECT want{0, 0, 0, 0};
    if (i < SETUP_TEMPLATE.count) {
      const DLG_CONTROL& d = SETUP_TEMPLATE.controls[i];
      // The dialog manager converts place and size each on its own.
      want = {d.x, d.y, d.width, d.height};
      MapDialogRect(dialog, &want);
      want.right += want.left;
      want.bottom += want.top;
    }
    RECT have;
    GetWindowRect(c, &have);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&have), 2);
    char cls[32] = "";
    GetClassNameA(c, cls, sizeof cls);
    std::string text;
    for (char ch : window_text(c)) text += ch == '\n' ? std::string("\\n") : ch == '\r' ? std::string() : std::string(1, ch);
    std::fprintf(out, "%d|%s|%s|%d|%ld %ld %ld %ld|%ld %ld %ld %ld|%lx|%lx\n", static_cast<short>(GetDlgCtrlID(c)), cls,
                 text.c_str(), IsWindowEnabled(c) ? 1 : 0, want.left, want.top, want.right, want.bottom,
                 have.left, have.top, have.right, have.bottom, static_cast<unsigned long>(GetWindowLongA(c, GWL_STYLE)),
                 static_cast<unsigned long>(GetWindowLongA(c, GWL_EXSTYLE)));
  }
  RECT client;
  GetClientRect(dialog, &client);
  RECT units{0, 0, SETUP_TEMPLATE.width, SETUP_TEMPLATE.height};
  MapDialogRect(dialog, &units);
  std::fprintf(out, "dialog|%s|%ld %ld|%ld %ld\n", window_text(dialog).c_str(), units.right, units.bottom,
               client.right, client.bottom);
  std::fclose(out);
}

void play(OS_DIALOG_TRACE trace, void* user) {
  // The dialog comes up once the acquire command has prepared it.
  HWND dialog = nullptr;
  for (int i = 0; i < 3000 && !dialog && !g_host.stop; ++i) {
    dialog = find().setup;
    if (!dialog) Sleep(10);
  }
  if (!dialog) return;
  WIN32_USER person(dialog, trace, user);
  person.wait(200);
  if (const char* layout = std::getenv("U62_DIALOG_LAYOUT")) write_layout(dialog, layout);
  person.say("dialog open");
  char error[512];
  if (!play_dialog_script(&person, &SETUP_TEMPLATE, g_host.script.c_str(), error, sizeof error))
    person.say(std::string("script stopped: ") + error);
  // A script that leaves the dialog open cancels it, as on every system.
  if (!person.ended()) {
    person.press_escape();
    person.wait(2000);
  }
  person.say(person.ended() ? "dialog closed" : "the dialog did not close");
}

LRESULT CALLBACK owner_proc(HWND w, UINT message, WPARAM first, LPARAM second) {
  return DefWindowProcA(w, message, first, second);
}

}  // namespace

void* os_dialog_parent(const std::string& script, OS_DIALOG_TRACE trace, void* user) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = owner_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = kOwnerClass;
  RegisterClassA(&wc);
  // The host is a console program: its window stays hidden and only owns
  // the dialog (and places it, over the middle of the screen). A visible
  // one covers the dialog on an X server without a window manager.
  int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  g_host.owner = CreateWindowExA(0, kOwnerClass, "orvane-host", WS_OVERLAPPEDWINDOW, cx / 8, cy / 8, cx * 3 / 4,
                                 cy * 3 / 4, nullptr, nullptr, wc.hInstance, nullptr);
  // A person, or the script standing in for one, answers the driver's
  // message boxes while the dialog is open, unless the user asked for them
  // on standard error.
  if (os_boxes_to_stderr_by_host()) {
    SetEnvironmentVariableA("ORVANE_MESSAGE_BOXES", nullptr);
    _putenv("ORVANE_MESSAGE_BOXES=");
    g_host.restore_boxes = true;
  }
  g_host.script = script;
  g_host.stop = false;
  if (!script.empty()) g_host.player = std::thread(play, trace, user);
  return g_host.owner;
}

void os_dialog_done() {
  g_host.stop = true;
  if (g_host.player.joinable()) g_host.player.join();
  if (g_host.restore_boxes) {
    _putenv("ORVANE_MESSAGE_BOXES=stderr");
    SetEnvironmentVariableA("ORVANE_MESSAGE_BOXES", "stderr");
  }
  if (g_host.owner) DestroyWindow(g_host.owner);
  g_host.owner = nullptr;
}

}  // namespace ovhost
