// The file dialogs as the user meets them: the dialog the window really
// opens, driven through its own widgets (a typed name, a changed folder, a
// chosen filter, the accept button), writes the file that was asked for in
// the format that was asked for; parameter files go out and come back the
// same; the lines of the dialog read well in both themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/FilePicker.h"
#include "app/Palette.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectCatalog.h"
#include "core/vector/VectorPicture.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using Picture = HistoryStep::Picture;

// The start of a file's bytes names its format.
std::string FormatOf(const fs::path& path) {
  const std::string bytes = testing::ReadBytes(path);
  if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return "png";
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return "jpg";
  if (bytes.size() > 12 && bytes.rfind("RIFF", 0) == 0 && bytes.compare(8, 4, "WEBP") == 0) return "webp";
  if (bytes.rfind("<svg", 0) == 0 || bytes.rfind("<?xml", 0) == 0) return "svg";
  return "unknown";
}

// WCAG contrast of two opaque colours.
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FilePicker::Native = false;
    FilePicker::Opened = [this](QFileDialog& dialog) { dialog_ = &dialog; };
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }
  void TearDown() override {
    if (dialog_) dialog_->reject();
    if (W().PendingQuestion) W().EndMessage(false);
    testing::WaitFor([&] { return W().PendingSaves == 0; });
    window_.reset();
    FilePicker::Opened = nullptr;
    FilePicker::Native = true;
    Palette::Light = false;
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  std::string Message() const {
    return Ui().MessageShade->isVisible() ? Ui().MessageText->Text().toStdString() : std::string();
  }

  // A photo opened from the folder, with or without a vector form.
  void Open(const fs::path& folder, bool vector = false) {
    const Picture picture = testing::Solid(12, 8, 0xFF3366CCu);
    std::shared_ptr<VectorPicture> shapes;
    if (vector) {
      shapes = std::make_shared<VectorPicture>();
      shapes->Width = 12;
      shapes->Height = 8;
      shapes->Backdrop = 0xFF3366CCu;
    }
    W().PushStep(picture, HistoryStep::ToImage(*picture), picture, HistoryStep::ToImage(*picture), shapes);
    W().PreviewTimer.stop();
    W().SourcePath = (folder / "photo.jpg").string();
  }
  // Waits for the dialog that the command opened.
  QFileDialog& Dialog() {
    EXPECT_TRUE(testing::WaitFor([&] { return dialog_ && dialog_->isVisible(); }));
    return *dialog_;
  }
  QLineEdit& NameField() { return *Dialog().findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
  QComboBox& Types() { return *Dialog().findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); }
  QPushButton& AcceptButton() {
    auto* box = Dialog().findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    for (QAbstractButton* button : box->buttons())
      if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return *qobject_cast<QPushButton*>(button);
    ADD_FAILURE() << "no accept button";
    return *qobject_cast<QPushButton*>(box->buttons().front());
  }
  // Types into the name field as the user does, over what it held.
  void Type(const std::string& text) {
    // The user types into the field that has the focus of the active dialog.
    Dialog().activateWindow();
    NameField().setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(testing::WaitFor([&] { return NameField().hasFocus(); }));
    NameField().selectAll();
    QTest::keyClick(&NameField(), Qt::Key_Backspace);
    QTest::keyClicks(&NameField(), QString::fromStdString(text));
  }
  // Goes into another folder as the user does: its path typed into the name
  // field and the accept button pressed.
  void EnterFolder(const fs::path& folder) {
    const QString before = NameField().text();
    Type(folder.string());
    Accept();
    ASSERT_TRUE(testing::WaitFor(
        [&] { return Dialog().directory().absolutePath() == QString::fromStdString(folder.string()); }));
    ASSERT_TRUE(Dialog().isVisible());
    if (Dialog().acceptMode() == QFileDialog::AcceptSave) {
      // The name shown before comes back, ready to be saved.
      EXPECT_EQ(NameField().text(), before);
      EXPECT_EQ(AcceptButton().isEnabled(), !before.isEmpty());
    }
  }
  // Picks a filter from the list as the user does.
  void ChooseType(int index) {
    QTest::keyClick(&Types(), Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(&Types(), Qt::Key_Down);
    ASSERT_EQ(Types().currentIndex(), index);
  }
  void Accept() {
    ASSERT_TRUE(AcceptButton().isEnabled()) << Dialog().selectedFiles().join(QLatin1Char(',')).toStdString();
    QTest::mouseClick(&AcceptButton(), Qt::LeftButton);
  }

  QPointer<QFileDialog> dialog_;
  std::unique_ptr<MainWindow> window_;
};

TEST(FilePickerTest, FilterLinesShowTheirPatternsOnce) {
  struct Case {
    FilePicker::FileType Type;
    std::string Expected;
  } cases[] = {
      {{"JPEG image (*.jpg)", {"*.jpg", "*.jpeg"}}, "JPEG image (*.jpg *.jpeg)"},
      {{"PNG image (*.png)", {"*.png"}}, "PNG image (*.png)"},
      {{"All files (*.*)", {"*.*"}}, "All files (*)"},
      {{"All files", {"*.*"}}, "All files (*)"},
      {{"Grisaillerie parameters", {"*.grk"}}, "Grisaillerie parameters (*.grk)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FilePicker::FilterText(c.Type).toStdString(), c.Expected);
}

TEST(FilePickerTest, DialogsStartInTheFolderElsePicturesElseHome) {
  testing::TempFolder folder;
  EXPECT_EQ(FilePicker::StartFolder(folder.Path().string()), folder.Path().string());
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const std::string fallback =
      !pictures.isEmpty() && QDir(pictures).exists() ? pictures.toStdString() : QDir::homePath().toStdString();
  EXPECT_EQ(FilePicker::StartFolder(std::nullopt), fallback);
  EXPECT_EQ(FilePicker::StartFolder((folder / "gone").string()), fallback);
}

TEST(FilePickerTest, TheChosenFilterCompletesTheName) {
  FilePicker::SaveRequest request;
  request.Name = "photo_GR.jpg";
  request.Extension = "jpg";
  request.Filters = {{"JPEG image", {"*.jpg", "*.jpeg"}}, {"PNG image", {"*.png"}}, {"WebP image", {"*.webp"}},
                     {"All files", {"*.*"}}};
  request.Known = {"jpg", "jpeg", "png", "webp", "svg"};
  request.Selected = 0;
  struct Case {
    std::string Chosen;
    int Filter;
    std::string Expected;
  } cases[] = {
      {"/f/typed", 1, "/f/typed.png"},              // no extension: the filter's
      {"/f/typed", 2, "/f/typed.webp"},
      {"/f/typed", 3, "/f/typed.jpg"},              // all files: the default extension
      {"/f/typed.jpeg", 0, "/f/typed.jpeg"},        // one of the filter's own
      {"/f/typed.jpg", 1, "/f/typed.jpg"},          // a typed known extension stays
      {"/f/typed.svg", 1, "/f/typed.svg"},          // refused later with its own message
      {"/f/photo_GR.jpg", 1, "/f/photo_GR.png"},    // suggestion untouched, other type chosen
      {"/f/photo_GR.jpg", 0, "/f/photo_GR.jpg"},
      {"/f/holiday.2024", 1, "/f/holiday.2024.png"},  // an unknown extension
      {"/f/notes.TXT", 3, "/f/notes.TXT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilePicker::CompleteSavePath(c.Chosen, request, c.Filter), c.Expected) << c.Chosen << " " << c.Filter;
}

// The save command's dialog, started in the photo's folder: the user goes
// into another folder, types a name of each type (or a bare name and a
// type from the list) and presses Save; the file of that name is written in
// that format.
TEST_F(FileDialogTest, TheSaveDialogWritesTheTypedNameInItsFormat) {
  testing::TempFolder folder;
  const fs::path other = folder / "other";
  fs::create_directories(other);
  struct Case {
    std::string Typed;
    int Filter;  // -1: the one proposed
    bool Vector;
    std::string File;
    std::string Format;
  } cases[] = {
      {"typed1.png", -1, false, "typed1.png", "png"},
      {"typed2.jpg", -1, false, "typed2.jpg", "jpg"},
      {"typed3.jpeg", 1, false, "typed3.jpeg", "jpg"},
      {"typed4.webp", -1, false, "typed4.webp", "webp"},
      {"typed5", 1, false, "typed5.png", "png"},
      {"typed6", 2, false, "typed6.webp", "webp"},
      {"typed7.svg", -1, true, "typed7.svg", "svg"},
      {"typed8", 3, true, "typed8.svg", "svg"},
      {"", 1, false, "photo_GR.png", "png"},  // the suggestion kept, PNG chosen
      {"", -1, true, "photo_GR.svg", "svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    Open(folder.Path(), c.Vector);
    dialog_ = nullptr;
    W().SaveImage();
    QFileDialog& dialog = Dialog();
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), folder.Path().string());
    EXPECT_EQ(AcceptButton().text().toStdString(), "Save");
    EXPECT_EQ(dialog.nameFilters().front().toStdString(), "JPEG image (*.jpg *.jpeg)");
    EXPECT_EQ(NameField().text().toStdString(), c.Vector ? "photo_GR.svg" : "photo_GR.jpg");
    EnterFolder(other);
    if (c.Filter >= 0) ChooseType(c.Filter);
    if (!c.Typed.empty()) Type(c.Typed);
    Accept();
    const fs::path written = other / c.File;
    ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0 && fs::exists(written); })) << written;
    EXPECT_EQ(FormatOf(written), c.Format);
    EXPECT_EQ(Message(), "");
    EXPECT_FALSE(W().Modified);
  }
  // Only the asked files were written.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), std::size(cases));
  EXPECT_FALSE(fs::exists(folder / "photo_GR.jpg"));
}

// A full path typed into the name field writes there.
TEST_F(FileDialogTest, AFullPathTypedInTheSaveDialogIsWhereTheFileGoes) {
  testing::TempFolder folder;
  const fs::path elsewhere = folder / "a" / "b";
  fs::create_directories(elsewhere);
  Open(folder.Path());
  W().SaveImage();
  Type((elsewhere / "full.webp").string());
  Accept();
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0 && fs::exists(elsewhere / "full.webp"); }));
  EXPECT_EQ(FormatOf(elsewhere / "full.webp"), "webp");
}

// The JPEG filter lists both spellings; the open dialog starts in the
// photo's folder and opens the picture chosen there.
TEST_F(FileDialogTest, TheOpenDialogListsBothJpegSpellingsAndOpensTheChoice) {
  testing::TempFolder folder;
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(qRgb(10, 200, 30));
  ASSERT_TRUE(image.save(QString::fromStdString((folder / "one.jpg").string()), "JPEG"));
  ASSERT_TRUE(image.save(QString::fromStdString((folder / "two.jpeg").string()), "JPEG"));
  ASSERT_TRUE(image.save(QString::fromStdString((folder / "three.png").string()), "PNG"));
  Open(folder.Path());
  W().SaveImage();
  auto* list = Dialog().findChild<QListView*>(QStringLiteral("listView"));
  auto* model = qobject_cast<QFileSystemModel*>(list->model());
  auto shown = [&](const char* name) {
    const QModelIndex index = model->index(QString::fromStdString((folder / name).string()));
    return index.isValid() && !list->isRowHidden(index.row());
  };
  ASSERT_TRUE(testing::WaitFor([&] { return shown("one.jpg") && shown("two.jpeg"); }));
  Dialog().reject();

  dialog_ = nullptr;
  QFuture<void> opened = W().OpenImage();
  EXPECT_EQ(Dialog().directory().absolutePath().toStdString(), folder.Path().string());
  EXPECT_EQ(AcceptButton().text().toStdString(), "Open");
  Type("two.jpeg");
  Accept();
  ASSERT_TRUE(testing::WaitFor([&] { return opened.isFinished(); }));
  EXPECT_EQ(W().SourcePath, (folder / "two.jpeg").string());
  ASSERT_GE(W().StepIndex, 0);
  EXPECT_EQ(W().Steps[W().StepIndex].Buffer->Width, 6);
}

// Parameters saved under a typed name without extension come back the same
// through the load dialog.
TEST_F(FileDialogTest, ParametersSavedAndLoadedThroughTheDialogsAreTheSame) {
  testing::TempFolder folder;
  const fs::path other = folder / "settings";
  fs::create_directories(other);
  Open(folder.Path());
  W().Parameters.clear();
  int k = 0;
  for (const EffectInfo& effect : EffectCatalog::AllEffects()) {
    std::array<int, 5> values{};
    for (int slot = 0; slot < 5; ++slot)
      values[slot] = effect.ParamNames[slot].empty() ? effect.Defaults[slot] : (k * 11 + slot * 23) % 101;
    W().Parameters[effect.Id] = values;
    ++k;
  }
  const auto saved = W().Parameters;
  W().Options[401] = true;

  QFuture<void> saving = W().SaveParameters();
  EXPECT_EQ(Dialog().windowTitle().toStdString(), "Save Parameters");
  EXPECT_EQ(AcceptButton().text().toStdString(), "Save");
  EnterFolder(other);
  Type("mine");
  Accept();
  ASSERT_TRUE(testing::WaitFor([&] { return saving.isFinished(); }));
  EXPECT_EQ(Message(), "Parameters saved successfully!");
  W().EndMessage(true);
  ASSERT_TRUE(fs::exists(other / "mine.grk"));

  W().Parameters.clear();  // every effect back at its defaults
  ASSERT_NE(W().ParametersOf(200), saved.at(200));
  W().Options[401] = false;
  dialog_ = nullptr;
  QFuture<void> loading = W().LoadParameters();
  EXPECT_EQ(Dialog().windowTitle().toStdString(), "Load Parameters");
  EnterFolder(other);
  Type("mine.grk");
  Accept();
  ASSERT_TRUE(testing::WaitFor([&] { return loading.isFinished(); }));
  EXPECT_EQ(Message(), "");
  for (const auto& [id, values] : saved) EXPECT_EQ(W().ParametersOf(id), values) << id;
  EXPECT_TRUE(W().Options[401]);
}

// The name field, the selected row and the filter list read well in both
// themes; the pictures are kept beside the tests for a look.
TEST_F(FileDialogTest, TheDialogReadsWellInBothThemes) {
  testing::TempFolder folder;
  fs::create_directories(folder / "a folder");
  for (bool light : {false, true}) {
    SCOPED_TRACE(light);
    Palette::Light = light;
    Open(folder.Path());
    dialog_ = nullptr;
    W().SaveImage();
    QFileDialog& dialog = Dialog();
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    const QModelIndex row = model->index(QString::fromStdString((folder / "a folder").string()));
    ASSERT_TRUE(testing::WaitFor([&] { return list->visualRect(row).isValid(); }));
    list->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    const QPalette& field = NameField().palette();
    EXPECT_GE(Contrast(field.color(QPalette::Text), field.color(QPalette::Base)), 7.0);
    const QPalette& rows = list->palette();
    EXPECT_GE(Contrast(rows.color(QPalette::Active, QPalette::HighlightedText),
                       rows.color(QPalette::Active, QPalette::Highlight)), 4.5);
    EXPECT_GE(Contrast(rows.color(QPalette::Inactive, QPalette::HighlightedText),
                       rows.color(QPalette::Inactive, QPalette::Highlight)), 4.5);
    EXPECT_GE(Contrast(rows.color(QPalette::Text), rows.color(QPalette::Base)), 7.0);
    const QPalette& types = Types().palette();
    EXPECT_GE(Contrast(types.color(QPalette::ButtonText), types.color(QPalette::Button)), 4.5);
    // The theme decides the surface: dark in the dark theme, light in the light one.
    EXPECT_EQ(field.color(QPalette::Base).lightnessF() > 0.5, light);
    dialog.grab().save(QString::fromStdString(std::string("FileDialog") + (light ? "Light" : "Dark") + ".png"));
    dialog.reject();
  }
}

}  // namespace
}  // namespace gr
