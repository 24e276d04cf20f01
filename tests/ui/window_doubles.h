#pragma once

#include <QString>

#include <deque>
#include <vector>

#include "common_dialog.h"
#include "message_boxes.h"

// Stand-ins for what the window asks the user: message boxes and file dialogs, answered from a script
// and recorded as they were asked.
namespace ferrule::ui::testing {

struct AskedBox {
  QString text;
  QString title;
  MessageStyle style = MessageStyle::Ok;
};

// OK boxes are answered Ok; Yes/No boxes take the next scripted answer, No once the script runs out.
class MessageBoxScript final : public MessageBoxes {
 public:
  void answer(MessageAnswer answer) { m_answers.push_back(answer); }
  MessageAnswer show(QWidget* owner, const QString& text, const QString& title, MessageStyle style) override;

  const std::vector<AskedBox>& asked() const { return m_asked; }
  void clear() { m_asked.clear(); }

 private:
  std::deque<MessageAnswer> m_answers;
  std::vector<AskedBox> m_asked;
};

// While it lives, every file dialog takes the next scripted answer (a cancel once the script runs out)
// and is recorded as it was asked for.
class FileDialogScript final : public FileDialogRunner {
 public:
  FileDialogScript() : m_previous(installFileDialogRunner(this)) {}
  ~FileDialogScript() override { installFileDialogRunner(m_previous); }
  FileDialogScript(const FileDialogScript&) = delete;
  FileDialogScript& operator=(const FileDialogScript&) = delete;

  void answerPath(const QString& path) { m_answers.push_back(FileDialogAnswer::chosen({path})); }
  void answerCancel() { m_answers.push_back(FileDialogAnswer::cancelled()); }
  FileDialogAnswer run(const FileDialogRequest& request) override;

  const std::vector<FileDialogRequest>& requests() const { return m_requests; }

 private:
  FileDialogRunner* m_previous;
  std::deque<FileDialogAnswer> m_answers;
  std::vector<FileDialogRequest> m_requests;
};

}  // namespace ferrule::ui::testing
