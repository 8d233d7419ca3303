// A stand-in for the window: keeps each control's state by identifier and
// records what the logic shows.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "partexa/app/window_ui.h"

namespace partexa::app::testing {

// One record serves every kind of control, so a field that does not fit a control keeps its
// default. In MaxLength and Selected, -1 means the logic has set nothing.
struct FakeControl {
  bool Enabled = true;
  bool Checked = false;
  bool PasswordHidden = true;
  std::string Text;
  int MaxLength = -1;
  std::vector<std::string> Items;
  int Selected = -1;
  int Number = 0, Lowest = 0, Highest = 0;
};

struct ShownMessage {
  std::string Text, Caption;
  MessageIcon Icon;
  std::string Folder;  // a report's "Abrir carpeta"
};

class FakeUi : public WindowUi {
 public:
  std::map<int, FakeControl> Controls;
  std::vector<ShownMessage> Messages;
  std::vector<std::string> Events;  // progress, repaints, focus, urls, help
  // Counted per identifier, so that a test can prove a control's text was left unread.
  std::map<int, int> TextReads;
  std::deque<bool> Answers;               // to the yes/no questions; none left: "No"
  std::vector<std::string> Questions;
  std::deque<std::optional<std::string>> Folders;  // the folder dialog's answers; none left: cancelled
  std::vector<std::string> FolderTitles;
  std::vector<std::string> Notices;       // given to the password dialog, in order
  std::vector<std::string> Notifications;
  std::map<std::string, std::string> Settings;
  int WorkRuns = 0;

  // Creates the record on first use, so a test can prepare a control before the logic touches it;
  // Get below does not.
  FakeControl& C(int id) { return Controls[id]; }

  void Enable(int id, bool enabled) override { C(id).Enabled = enabled; }
  bool IsEnabled(int id) const override { return Get(id).Enabled; }
  void SetChecked(int id, bool checked) override { C(id).Checked = checked; }
  bool IsChecked(int id) const override { return Get(id).Checked; }
  void SetText(int id, const std::string& text) override { C(id).Text = text; }
  std::string Text(int id) const override {
    // Text is const in the interface but the read must still be counted; the cast is valid because
    // the tests' FakeUi objects are not const.
    ++const_cast<FakeUi*>(this)->TextReads[id];
    return Get(id).Text;
  }
  void SelectAll(int id) override { Events.push_back("select " + std::to_string(id)); }
  void Focus(int id) override { Events.push_back("focus " + std::to_string(id)); }
  void SetPasswordEcho(int id, bool hidden) override { C(id).PasswordHidden = hidden; }
  void SetMaxLength(int id, int characters) override { C(id).MaxLength = characters; }
  void SetItems(int id, const std::vector<std::string>& items, int selected) override {
    C(id).Items = items;
    C(id).Selected = selected;
    // As in a combo box, the chosen entry becomes the text. An index outside the list, -1
    // included, makes at() throw.
    C(id).Text = items.at(static_cast<size_t>(selected));
  }
  int SelectedIndex(int id) const override { return Get(id).Selected; }
  void SetRange(int id, int lowest, int highest) override {
    C(id).Lowest = lowest;
    C(id).Highest = highest;
  }
  // Stored as given, without clamping it to Lowest and Highest, so a test sees exactly what the
  // logic sent.
  void SetNumber(int id, int value) override { C(id).Number = value; }
  int Number(int id) const override { return Get(id).Number; }
  void Repaint(int id) override { Events.push_back("repaint " + std::to_string(id)); }
  void SetProgress(int percent) override { Events.push_back("bar " + std::to_string(percent)); }
  void ShowProgressNow() override { Events.push_back("bar shown"); }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    Messages.push_back({text, caption, icon, std::string()});
  }
  void ShowReport(const std::string& text, const std::string& folder) override {
    // The caption is added here, so reports and plain messages can be compared in one list and in
    // the order shown.
    Messages.push_back({text, "Informe", MessageIcon::Information, folder});
  }
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string&) override {
    FolderTitles.push_back(title);
    // A queue that has run out acts as a cancelled dialog, so logic that asks again after a
    // refused folder comes to an end.
    if (Folders.empty()) return std::nullopt;
    std::optional<std::string> folder = Folders.front();
    Folders.pop_front();
    return folder;
  }
  void SetPasswordNotice(const std::string& notice) override { Notices.push_back(notice); }
  void Notify(const std::string& title, const std::string& text) override {
    Notifications.push_back(title + "|" + text);
  }
  std::string Setting(const std::string& name) const override {
    const auto it = Settings.find(name);
    // A setting that is absent and one stored empty read the same.
    return it == Settings.end() ? std::string() : it->second;
  }
  void SetSetting(const std::string& name, const std::string& value) override { Settings[name] = value; }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    // Recorded before the answer is looked up, so a question nobody prepared for still shows up in
    // the test.
    Questions.push_back(caption + "|" + text);
    if (Answers.empty()) return false;
    const bool yes = Answers.front();
    Answers.pop_front();
    return yes;
  }
  // The work runs at once, on the caller's thread.
  void RunWork(const std::function<void()>& work) override {
    // Counted before the call, so work that throws is counted too.
    ++WorkRuns;
    work();
  }
  void OpenUrl(const std::string& url) override { Events.push_back("open " + url); }
  void ShowHelp(int context) override { Events.push_back("help " + std::to_string(context)); }

 private:
  const FakeControl& Get(int id) const {
    // An identifier the logic has not touched reads as this shared default: enabled, unticked,
    // empty. Reading it adds nothing to Controls.
    static const FakeControl missing;
    auto it = Controls.find(id);
    return it == Controls.end() ? missing : it->second;
  }
};

}  // namespace partexa::app::testing
