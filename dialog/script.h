// Dialog scripts: the short lists of user actions that hosts without a
// person (and tests) play against the setup dialog. The language is the one
// setup_dialog.h describes; it is read here once, and each surface supplies
// a DLGUSER that carries the actions out the way a person's would reach it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dialog/template.h"

// What a person does to an open dialog.
class DLGUSER {
 public:
  virtual ~DLGUSER() {}
  // A click on a button or check box (a check box toggles). False when the
  // control is missing or disabled.
  virtual bool click(int id) = 0;
  // Typing that replaces an edit field's text.
  virtual bool type_text(int id, const char* text) = 0;
  // Picking an item of a list or drop-down by its index.
  virtual bool choose_item(int id, int index) = 0;
  virtual void press_enter() = 0;
  virtual void press_escape() = 0;
  // Lets ms milliseconds of real time pass while the dialog runs.
  virtual void wait(uint32_t ms) = 0;
  // The first item of a list or drop-down that begins with prefix (letters
  // without regard to case), or -1.
  virtual int find_item(int id, const char* prefix) = 0;
  // 1 or 0 for a check box's state, -1 for a control that is none.
  virtual int check_state(int id) = 0;
  // Whether the dialog has ended.
  virtual bool ended() = 0;
  // What the control shows now: its text, and whether it is enabled and
  // (for a check box) ticked.
  virtual bool describe(int id, char* text, int size, bool* enabled, int* checked) = 0;
  // One line of what the dialog shows, for the host's trace.
  virtual void report(const char* line) = 0;
  // Runs after each action (a surface delivers what fell due meanwhile).
  virtual void settle() {}
};

// The control a script names: its identifier in decimal, its own text, or
// the label in front of it; DLG_NONE (-1) when the template has none.
int script_control(const DLG_TEMPLATE* tpl, const char* name);

// Besides the actions of setup_dialog.h, "show <control>" reports what the
// control shows: "<control>: \"text\"", then " disabled", " ticked" or
// " unticked" where they apply.
//
// Plays the actions in order until the script ends, the dialog ends, or an
// action cannot be carried out; then answers false with the reason
// ("no such control: press Nothing") in error.
bool play_dialog_script(DLGUSER* user, const DLG_TEMPLATE* tpl, const char* script, char* error,
                        size_t error_size);
