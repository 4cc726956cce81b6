/*
 * Turns the main dialog template into widgets and updates them as texts and packages change.
 * BuildMainControls has to run first: it makes the widgets children of the dialog, which then owns
 * them, and returns the pointers, id map and base units the other functions work from. FitGuidance
 * measures the guidance label, so it has to follow a change to that text. It starts from the
 * template's geometry and not the current one, so repeated calls do not add up.
 */
#include "app/MainControls.h"

#include "app/DialogTemplate.h"
#include "app/LocalText.h"
#include "app/WindowTexts.h"
#include "controls/ButtonST.h"
#include "controls/MyGroupbox.h"
#include "controls/SlideEdit.h"
#include "res/Resources.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

#ifdef Q_OS_WIN
// windows.h's SetWindowText macro would rename CMyGroupbox::SetWindowText here only.
#undef SetWindowText
#endif

namespace tavro {

namespace {

// Any id other than the two field captions is stored as the guidance label, so a further label in
// the template would replace that pointer.
QLabel* MakeLabel(QWidget& dialog, const QString& text, int id, MainControls& controls)
{
    auto* label = new QLabel(text, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    if (id == IDC_STC_PRODUCT_MODEL)
        controls.stcProductModel = label;
    else if (id == IDC_STC_SOFTWARE_VERSION)
        controls.stcSoftwareVersion = label;
    else
        controls.stcGuidance = label;
    return label;
}

// Creates one control and stores its typed pointer in `controls`. Kinds that occur twice are told
// apart by one id, with the other pointer as the default, so a third control of such a kind would
// overwrite the second. The kinds this dialog does not build return null, and the caller skips
// them.
QWidget* MakeControl(QWidget& dialog, const ControlTemplate& t, int progressMax, MainControls& controls)
{
    const QString text = t.text ? QString::fromUtf8(t.text) : QString();
    switch (t.kind) {
    case ControlKind::GroupBox: {
        auto* group = new CMyGroupbox(&dialog);
        group->SetWindowText(text);
        group->m_nRadius = 10;
        (t.id == IDC_GROUP_STEP1 ? controls.groupStep1 : controls.groupStep2) = group;
        return group;
    }
    case ControlKind::Progress:
        controls.progress = new QProgressBar(&dialog);
        controls.progress->setTextVisible(false);
        controls.progress->setRange(0, progressMax);
        controls.progress->setValue(0);
        controls.progress->hide();
        return controls.progress;
    case ControlKind::PictureButton: {
        auto* button = new CButtonST(&dialog);
        (t.id == IDC_BTN_UPDATE ? controls.btnUpdate : controls.btnBrowse) = button;
        return button;
    }
    case ControlKind::SlideEdit:
        controls.editPackagePath = new CSlideEdit(&dialog);
        controls.editPackagePath->setReadOnly(true);
        return controls.editPackagePath;
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(&dialog);
        edit->setReadOnly(true);
        (t.id == IDC_EDIT_PRODUCT_MODEL ? controls.editProductModel : controls.editSoftwareVersion) = edit;
        return edit;
    }
    case ControlKind::Label:
        return MakeLabel(dialog, text, t.id, controls);
    case ControlKind::Icon:
    case ControlKind::PushButton:
        break;
    }
    return nullptr;
}

// Gives the control's place as the template has it, before any growth by FitGuidance; an unknown
// id gives an empty rectangle.
QRect TemplateGeometry(const MainControls& controls, int id)
{
    for (const ControlTemplate& c : MainDialogTemplate().controls)
        if (c.id == id)
            return DialogUnitsToPixels(c.units, controls.base);
    return {};
}

} // namespace

void ShowUpdatePicture(const MainControls& controls, bool active)
{
    const int picture = active ? IDB_UPDATE : IDB_UPDATE_GREY;
    // The button gets a function instead of a finished bitmap, so the picture can be loaded for
    // the pixel ratio and palette passed in. The id is captured by value because the local
    // variable is gone when the function is called.
    controls.btnUpdate->SetFacePicture(
        [picture](qreal ratio, const QPalette& palette) { return LoadBitmapResource(picture, ratio, palette); });
}

void FitGuidance(const MainControls& controls, QWidget& dialog)
{
    const QRect place = TemplateGeometry(controls, IDC_STC_GUIDANCE);
    // Extra height the wrapped text needs at the template's width. With a base height of 16 the
    // template gives 60 pixels, so text needing 75 grows by 15 and text needing 45 by 0.
    const int grow = std::max(0, controls.stcGuidance->heightForWidth(place.width()) - place.height());
    controls.stcGuidance->setGeometry(place.adjusted(0, 0, 0, grow));
    controls.groupStep2->setGeometry(TemplateGeometry(controls, IDC_GROUP_STEP2).adjusted(0, 0, 0, grow));
    // Moving these by the same amount as the group grew keeps the gaps between them. The lookup
    // throws for an id that was not built, so both have to stay in the template.
    for (int below : {IDC_PROGRESS, IDC_BTN_UPDATE})
        controls.byId.at(below)->setGeometry(TemplateGeometry(controls, below).translated(0, grow));
    dialog.setFixedSize(DialogUnitsToPixels(MainDialogTemplate().units, controls.base) + QSize(0, grow));
}

void ShowElided(QLineEdit& edit, const QString& value)
{
    QStyleOptionFrame option;
    // initFrom copies the widget's general state but not its frame width, which the style needs to
    // work out the contents rectangle; without a frame that width is 0.
    option.initFrom(&edit);
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    // The line edit keeps a margin of 2 pixels on each side of its text, and the cursor's width.
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    // Takes off the 2 pixels on each side and 1 for the cursor: contents 94 wide with no text
    // margins leave 94 - 4 - 1 = 89.
    const int room = contents.width() - margins.left() - margins.right() - 2 * 2 - 1;
    edit.setText(edit.fontMetrics().elidedText(value, Qt::ElideRight, room));
    // Setting the text leaves the cursor at its end, which could scroll the beginning out of a
    // narrow field.
    edit.setCursorPosition(0);
    edit.setToolTip(value);
    edit.setAccessibleDescription(value);
}

void ShowPackage(const MainControls& controls, const PackageDescription& package)
{
    // The path is decoded as a file name, the inverse of encodeName in PathToLocal, while model
    // and version below are converted as local 8-bit text.
    const QString path = QFile::decodeName(QByteArray::fromStdString(package.m_strPackagePath));
    controls.editPackagePath->setText(path);
    controls.editPackagePath->setToolTip(path);
    for (auto [edit, value] : {std::pair{controls.editProductModel, &package.m_strProductModel},
                               std::pair{controls.editSoftwareVersion, &package.m_strSoftwareVersion}}) {
        ShowElided(*edit, FromLocal(*value));
    }
}

void ApplyControlTexts(const MainControls& controls, const ControlText& text)
{
    const QString group1 = text("IDC_STC_GROUP1", ""), group2 = text("IDC_STC_GROUP2", "");
    controls.groupStep1->SetWindowText(group1);
    controls.groupStep2->SetWindowText(group2);
    controls.groupStep1->setAccessibleName(group1);
    controls.groupStep2->setAccessibleName(group2);
    const std::pair<QLabel*, QLineEdit*> fields[] = {{controls.stcProductModel, controls.editProductModel},
                                                     {controls.stcSoftwareVersion, controls.editSoftwareVersion}};
    // In the same order as `fields`, since one index picks from both: 0 is the model and 1 the
    // version.
    const char* keys[] = {"IDC_STC_PRO_MODEL", "IDC_STC_VERSTION"};
    for (size_t i = 0; i < 2; ++i) {
        const auto [label, edit] = fields[i];
        label->setText(text(keys[i], ""));
        label->setBuddy(edit);
        // "Product Model:" names its field as "Product Model".
        QString name = label->text().trimmed();
        // Removes one trailing ASCII colon; other punctuation a translation may end with stays in
        // the name.
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        edit->setAccessibleName(name);
    }
    controls.editPackagePath->setAccessibleName(text("IDS_ACC_PACKAGE", kAccessiblePackage));
    controls.btnBrowse->setAccessibleName(text("IDS_ACC_BROWSE", kAccessibleBrowse));
    controls.btnUpdate->setAccessibleName(text("IDS_ACC_UPDATE", kAccessibleUpdate));
    controls.progress->setAccessibleName(text("IDS_ACC_PROGRESS", kAccessibleProgress));
}

MainControls BuildMainControls(QWidget& dialog, int progressMax)
{
    MainControls controls;
    const DialogTemplate& t = MainDialogTemplate();
    const DialogBaseUnits base = ApplyDialogTemplate(dialog, t);
    // Kept so that FitGuidance can recompute places later at the scale the controls were first
    // laid out with.
    controls.base = base;
    for (const ControlTemplate& c : t.controls) {
        QWidget* widget = MakeControl(dialog, c, progressMax, controls);
        if (!widget)
            continue;
        widget->setGeometry(DialogUnitsToPixels(c.units, base));
        widget->setProperty("controlId", c.id);
        // Files are dropped on the window, wherever they land in it.
        widget->setAcceptDrops(false);
        controls.byId[c.id] = widget;
    }

    const QCursor hand = LoadCursorResource(IDC_CURSOR_HAND);
    // The Update button gets no picture here, because its picture depends on whether an update can
    // start; ShowUpdatePicture has to be called for that.
    controls.btnBrowse->SetFacePicture(
        [](qreal ratio, const QPalette& palette) { return LoadBitmapResource(IDB_BROWSE, ratio, palette); });
    for (CButtonST* button : {controls.btnBrowse, controls.btnUpdate}) {
        button->SetTransparent();
        button->SetFrame(false);
        button->SetHoverCursor(hand);
    }
    return controls;
}

} // namespace tavro
