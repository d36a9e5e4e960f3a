/*
 * Keeps the main window's box line. It lists the boxes and shows one as a label, or several in a
 * drop-down that ends with a network-box command, and it tracks the pick. Refresh lists again,
 * also from the poll timer when mayPoll allows. It picks by the preferred key, then the key shown
 * before, then the first box, and redraws and emits Changed only when something differs. Pick sets
 * the preferred key. AskForNetworkBox resolves a typed host, stores it in the user's settings and
 * refreshes. m_picked indexes m_list.boxes and is -1 when the listing is empty.
 */
#include "app/box_line.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include "app/dialog_builder.h"
#include "platform/config.h"
#include "platform/printable_text.h"
#include "transport/tcp_host.h"

namespace brenvale {

namespace {

// The settings key holding the network host; it is removed rather than stored empty.
constexpr char kNetworkHostKey[] = "network/host";

// Without a box the line says what to look at; its tool tip says how to fix each.
constexpr char kNoBoxHelp[] =
    "No box is listed on bulk USB or D2XX.\n"
    "Check that the box is plugged in (a hub may need its own power).\n"
    "A box that is plugged in needs permission to be opened: install Brenvale's udev rule "
    "70-brenvale.rules (its package does) or join the group plugdev and log in again, then plug "
    "the box in again.\n"
    "A box on the network: Network box\u2026 in the window's context menu.";

QSettings UserSettings() {
  // Brenvale's own settings file, apart from the registry key name the application keeps.
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("brenvale"),
                   QStringLiteral("brenvale"));
}

// Offers the configured default HOST:PORT when nothing is remembered; returns nothing on Cancel,
// otherwise the text as typed, which AskForNetworkBox trims.
std::optional<QString> AskHost(QWidget* owner, const QString& current) {
  bool ok = false;
  const QString host = QInputDialog::getText(
      owner, QString::fromUtf8(kNetworkBoxText),
      QStringLiteral("The box's network &address, HOST[:PORT] (empty: none):"), QLineEdit::Normal,
      current.isEmpty() ? QStringLiteral("%1:%2").arg(QString::fromLatin1(brenvale::config::kTcpDefaultHost))
                                .arg(brenvale::config::kTcpDefaultPort)
                        : current,
      &ok);
  if (!ok) return std::nullopt;
  return host;
}

}  // namespace

QString RememberedNetworkHost() { return UserSettings().value(kNetworkHostKey).toString(); }

void RememberNetworkHost(const QString& host) {
  QSettings settings = UserSettings();
  if (host.isEmpty()) {
    settings.remove(kNetworkHostKey);
  } else {
    settings.setValue(kNetworkHostKey, host);
  }
}

CBoxLine::CBoxLine(QWidget& dialog, std::function<bool()> mayPoll, ErrorBox showError)
    : QObject(&dialog),
      m_caption(qobject_cast<QLabel*>(GetDlgItem(dialog, IDC_BOX_CAPTION))),
      m_name(qobject_cast<QLabel*>(GetDlgItem(dialog, IDC_BOX_NAME))),
      m_choices(qobject_cast<QComboBox*>(GetDlgItem(dialog, IDC_BOX_CHOICE))),
      m_mayPoll(std::move(mayPoll)),
      m_showError(std::move(showError)),
      m_prompt(&AskHost),
      m_networkHost(RememberedNetworkHost()) {
  // The drop-down starts hidden; Show reveals it only when more than one box is listed.
  m_choices->setVisible(false);
  m_choices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  connect(m_choices, &QComboBox::activated, this, &CBoxLine::OnActivated);
  // Each tick asks the owner first, so the owner can hold listings back.
  connect(&m_poll, &QTimer::timeout, this, [this] {
    if (m_mayPoll()) Refresh();
  });
}

// An empty key matches nothing, since every BoxKey holds at least the newline.
int CBoxLine::IndexOfKey(const std::string& key) const {
  for (std::size_t i = 0; i < m_list.boxes.size(); ++i) {
    if (BoxKey(m_list.boxes[i]) == key) return static_cast<int>(i);
  }
  return -1;
}

void CBoxLine::Refresh() {
  // Taken before m_list is replaced, because m_picked indexes the old listing.
  const std::string current = m_picked >= 0 ? BoxKey(m_list.boxes[m_picked]) : std::string();
  m_list = ListChoosableBoxes(m_networkHost.toStdString());
  std::string keys;
  // Descriptions are part of the compared text, so a changed description also counts as a change.
  for (const BoxListEntry& box : m_list.boxes) keys += BoxKey(box) + '\t' + DescribeBox(box) + '\n';
  // The user's pick where it is listed, else the box shown so far, else the first one.
  int picked = IndexOfKey(m_preferredKey);
  if (picked < 0) picked = IndexOfKey(current);
  if (picked < 0 && !m_list.boxes.empty()) picked = 0;
  // The last term forces the first draw of an empty listing. At the start, keys "" equal
  // m_shownKeys "" and picked -1 equals -1, but the name label is still empty.
  const bool changed = keys != m_shownKeys || picked != m_picked ||
                       (m_list.boxes.empty() && m_name->text().isEmpty());
  m_shownKeys = keys;
  m_picked = picked;
  if (!changed) {
    if (m_list.boxes.empty()) ShowNoBox();  // a box may have become visible but not permitted
    return;
  }
  Show();
  emit Changed();
}

void CBoxLine::Show() {
  const bool several = m_list.boxes.size() > 1;
  m_choices->setVisible(several);
  m_name->setVisible(!several);
  // Without a buddy the caption has no mnemonic target, which is why its text drops the '&' below.
  m_caption->setBuddy(several ? m_choices : nullptr);
  // The mnemonic only where it leads somewhere: a label without a buddy shows the '&'.
  m_caption->setText(several ? QStringLiteral("&Box:") : QStringLiteral("Box:"));
  m_name->setToolTip({});
  if (m_list.boxes.empty()) {
    ShowNoBox();
    return;
  }
  if (!several) {
    m_name->setText(QString::fromStdString(DescribeBox(m_list.boxes.front())));
    return;
  }
  // Signals are blocked while the items are refilled, so rebuilding emits nothing.
  const QSignalBlocker quiet(m_choices);
  m_choices->clear();
  for (std::size_t i = 0; i < m_list.boxes.size(); ++i) {
    // Each item's data is its index into m_list.boxes; the command item carries -1, which
    // OnActivated tells apart.
    m_choices->addItem(QString::fromStdString(DescribeBox(m_list.boxes[i])), static_cast<int>(i));
  }
  m_choices->insertSeparator(m_choices->count());
  m_choices->addItem(QString::fromUtf8(kNetworkBoxText), -1);
  // Combo rows equal box indexes because the boxes come first, before the separator.
  m_choices->setCurrentIndex(m_picked);
  m_choices->setEnabled(m_enabled);
}

void CBoxLine::ShowNoBox() {
  // The text names a permission problem when any attached box may not be opened, otherwise the
  // absence of a box.
  m_name->setText(QString::fromUtf8(CountBoxesWithoutPermission() > 0 ? kNoPermissionText
                                                                        : kNoBoxText));
  QString help = QString::fromUtf8(kNoBoxHelp);
  // Each problem from the listing is appended to the tool tip, with its control characters
  // escaped.
  for (const std::string& problem : m_list.problems) {
    help += '\n' + QString::fromStdString(PrintableText(problem));
  }
  m_name->setToolTip(help);
}

void CBoxLine::SetEnabled(bool enabled) {
  // The state is kept so that Show, which refills the drop-down, applies it again.
  m_enabled = enabled;
  m_choices->setEnabled(enabled);
}

BoxTarget CBoxLine::Target() const {
  // Without a box, the update uses the default target.
  return m_picked >= 0 ? TargetOf(m_list, static_cast<std::size_t>(m_picked)) : BoxTarget{};
}

QString CBoxLine::PickedText() const {
  return m_picked >= 0 ? QString::fromStdString(DescribeBox(m_list.boxes[m_picked])) : QString();
}

void CBoxLine::Pick(int index) {
  // Out-of-range indexes, such as -1, are ignored and change nothing.
  if (index < 0 || index >= static_cast<int>(m_list.boxes.size())) return;
  m_picked = index;
  // The stored key keeps this pick across later listings, even while its box is gone.
  m_preferredKey = BoxKey(m_list.boxes[index]);
  // A single box is shown as a label, and the drop-down is only updated where it is in use.
  if (m_choices->isVisible()) m_choices->setCurrentIndex(index);
  emit Changed();
}

void CBoxLine::OnActivated(int row) {
  // Maps the combo row to a box index, or to -1 for the network command.
  const int index = m_choices->itemData(row).toInt();
  if (index >= 0) {
    Pick(index);
    return;
  }
  // "Network box…" is a command, not a box: the drop-down goes back to the box picked.
  m_choices->setCurrentIndex(m_picked);
  AskForNetworkBox();
}

void CBoxLine::AskForNetworkBox() {
  const std::optional<QString> answer = m_prompt(m_choices->window(), m_networkHost);
  if (!answer) return;
  const QString host = answer->trimmed();
  if (!host.isEmpty()) {
    TcpEndpoint endpoint{};
    std::string problem;
    // A name that does not resolve is refused with the resolver's reason, and the remembered host
    // and pick stay as they were.
    if (!ResolveTcpEndpoint(host.toStdString(), brenvale::config::kTcpDefaultPort, endpoint,
                            problem)) {
      m_showError(QStringLiteral("This names no network box."), QString::fromStdString(problem));
      return;
    }
    // Preferring the network box's key makes the coming Refresh pick it once it is listed.
    m_preferredKey = BoxKey(NetworkBoxEntry(host.toStdString()));
  }
  // An empty answer forgets the host: the setting is removed and the next listing has no network
  // box.
  m_networkHost = host;
  RememberNetworkHost(host);
  Refresh();
}

}  // namespace brenvale
