// CBoxLine: the main window's line above the status text that names the box Update writes. One
// box is named ("Box: KS000001 (USB, D2XX)"); several become a drop-down to pick from, with
// "Network box…" at its end to name a box on the network (remembered in the user's settings).
// Without a box the line says so and how to fix it.
//
// The line lists the boxes as `brenvale-cli list` does, on the USB transports without opening
// any, and lists them again every kPollIntervalMs while its owner allows it (never while an
// update runs): the D2XX library tells nobody when a box is plugged in or out. A pick is kept
// for as long as its box stays listed, and comes back when that box does.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "app/box_choice.h"

class QComboBox;
class QLabel;
class QWidget;

namespace brenvale {

inline constexpr int kPollIntervalMs = 1000;
inline constexpr char kNetworkBoxText[] = "Network box\u2026";

// What the line says without a box: none listed, or one the user may not open.
inline constexpr char kNoBoxText[] =
    "none found; check the USB cable, the udev rule and group plugdev";
inline constexpr char kNoPermissionText[] =
    "one is attached, but you may not open it: see the udev rule and group plugdev";

// The network box the user named last (HOST[:PORT]), kept in the user's settings of Brenvale
// (QSettings, organisation and application "brenvale"); empty when none.
QString RememberedNetworkHost();
void RememberNetworkHost(const QString& host);

class CBoxLine : public QObject {
  Q_OBJECT

 public:
  // Asks for a network box's HOST[:PORT], offering the current one; nothing when cancelled.
  using HostPrompt = std::function<std::optional<QString>(QWidget* owner, const QString& current)>;
  // Shows why a network name was refused.
  using ErrorBox = std::function<void(const QString& text, const QString& reason)>;

  // Takes the band's controls (IDC_BOX_CAPTION, IDC_BOX_NAME, IDC_BOX_CHOICE) of a built dialog;
  // mayPoll tells whether a listing may run now.
  CBoxLine(QWidget& dialog, std::function<bool()> mayPoll, ErrorBox showError);

  // Lists the boxes now and shows them; the pick stays while its box is listed.
  void Refresh();
  // Starts the listing every kPollIntervalMs (each asks mayPoll first).
  void StartPolling() { m_poll.start(kPollIntervalMs); }
  // Lets the user change the pick, or not (while an update runs).
  void SetEnabled(bool enabled);

  // The box Update writes now (the default without a box).
  BoxTarget Target() const;
  // The picked box in one line; empty when no box is listed.
  QString PickedText() const;
  const BoxList& Boxes() const { return m_list; }
  // Picks the listed box at index (as the drop-down does).
  void Pick(int index);

  // Asks for a network box (HOST[:PORT]), remembers it and picks it; refuses a name that does
  // not resolve, with the reason. An empty name forgets the network box.
  void AskForNetworkBox();
  void SetHostPrompt(HostPrompt prompt) { m_prompt = std::move(prompt); }

  QLabel* Caption() const { return m_caption; }
  QLabel* Name() const { return m_name; }
  QComboBox* Choices() const { return m_choices; }

 signals:
  // The listing or the pick changed.
  void Changed();

 private:
  void Show();
  void ShowNoBox();
  void OnActivated(int row);
  int IndexOfKey(const std::string& key) const;

  QLabel* m_caption;
  QLabel* m_name;
  QComboBox* m_choices;
  std::function<bool()> m_mayPoll;
  ErrorBox m_showError;
  HostPrompt m_prompt;
  QTimer m_poll;
  BoxList m_list;
  std::string m_shownKeys;     // the listing shown, to tell a change
  int m_picked = -1;           // index into m_list.boxes; -1 without a box
  std::string m_preferredKey;  // the user's last pick, kept while its box is gone
  QString m_networkHost;
  bool m_enabled = true;
};

}  // namespace brenvale
