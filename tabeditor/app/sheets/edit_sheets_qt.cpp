/*
 * Builds the property sheets for a host and a template from pages that own the widgets, while rule
 * objects decide what the fields mean. A page fills its fields the first time OnSetActive runs and
 * hands them back in OnKillActive; the description page writes the record itself, the others call
 * Leave on their rules. Stored texts pass through Filled in both directions, so a field the user
 * left alone gives back its stored bytes. The pages refer to the services and the record without
 * owning them, so both must outlive the sheet.
 */
#include "edit_sheets_qt.h"

#include "editor_settings.h"
#include "image_field.h"
#include "qtk/property_sheet.h"
#include "tabeditor/edit_pages.h"
#include "tabeditor/editor_doc.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace tabeditor {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QLineEdit* LineEdit(QWidget* page, const char* name, int limit) {
    auto* e = new QLineEdit(page);
    e->setObjectName(name);
    LimitTyping(e, limit);
    return e;
}

// What a text field may hold as it is typed in: its limit, or the longer
// text it was given.
constexpr const char* kLimit = "typingLimit";
constexpr const char* kAllowed = "typingAllowed";

// The current bound is kept in a property of the widget, not in the lambda, so that SetWholeLines
// can raise it from outside.
QPlainTextEdit* TextEdit(QWidget* page, const char* name, int limit, bool wrap) {
    auto* e = new QPlainTextEdit(page);
    e->setObjectName(name);
    e->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    e->setTabChangesFocus(true);
    e->setProperty(kLimit, limit);
    e->setProperty(kAllowed, limit);
    QObject::connect(e, &QPlainTextEdit::textChanged, e, [e, limit] {
        const int size = e->document()->characterCount() - 1;  // without the final paragraph mark
        const int allowed = e->property(kAllowed).toInt();
        if (size > allowed) {
            // Typing or pasting went past the limit: the characters just put
            // in front of the cursor that do not fit are taken out again.
            QTextCursor cursor = e->textCursor();
            // With 12 characters where 10 are allowed, the two before the cursor are selected and
            // removed. The removal emits textChanged again, and that inner call finds a size that
            // fits and updates the bound, so the outer one just returns.
            cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, size - allowed);
            cursor.removeSelectedText();
            return;
        }
        // A text longer than the limit may shrink but not grow back: with a limit of 10 and a
        // given text of 20, deleting down to 15 makes 15 the new bound. Below 10 the bound stays
        // at 10.
        e->setProperty(kAllowed, std::max(limit, size));
    });
    return e;
}

// Sets a limited text field's text whole, however long.
void SetWholeLines(QPlainTextEdit* e, const QString& text) {
    // The bound has to be raised before the text is set, because setPlainText emits textChanged
    // and the handler would cut the text to the old bound.
    e->setProperty(kAllowed, std::max<int>(e->property(kLimit).toInt(), text.size()));
    e->setPlainText(text);
}

// A field filled from the record: unless the user changed its text, the
// record keeps the stored value as it is (a text the field cannot show
// exactly, such as bytes that are not UTF-8, included).
class Filled {
public:
    // Must run before Read: it remembers the stored value beside the text shown for it. Carriage
    // returns are dropped from the shown text only, so a value with CR LF line ends still reads
    // back with them when left alone.
    QString Show(const std::string& value) {
        value_ = value;
        shown_ = QString::fromStdString(value).remove(QLatin1Char('\r'));
        return shown_;
    }
    // Compares texts, not a changed flag, so typing something and then restoring the shown text
    // also gives the stored value. Before Show both members are empty, and an empty field reads as
    // empty.
    std::string Read(const QString& now) const { return now == shown_ ? value_ : now.toStdString(); }

private:
    std::string value_;
    QString shown_;
};

QLabel* Buddy(const QString& text, QWidget* field) {
    auto* l = new QLabel(text, field->parentWidget());
    l->setBuddy(field);
    return l;
}

// Identification (dialog 102).
class HostGeneralQt : public qtk::PropertyPage {
public:
    HostGeneralQt(const SheetServices& services, CEditorDoc& doc, BootRecord& record)
        : PropertyPage("Identification", 30),
          services_(services),
          rules_(doc.hosts, doc.settings(), record, FindEditedEntry(doc.hosts, record)) {
        setObjectName("dialog102");
        name_ = LineEdit(this, "edit1000", kNameLimit);
        useNode_ = new QCheckBox("&Use node for name", this);
        useNode_->setObjectName("check1006");
        node_ = LineEdit(this, "edit109", kNodeLimit);
        ip_ = LineEdit(this, "ip110", 19);
        // Lets unfinished addresses such as "10.0" stand while the user types. It bounds the
        // number of digits in a group, not their value, so 999 gets through here; ReadIpControl
        // makes the number from the text.
        ip_->setValidator(new QRegularExpressionValidator(
            QRegularExpression(R"(^ *\d{0,3} *(\. *\d{0,3} *){0,3}$)"), ip_));
        next_ = new QPushButton("#", this);
        next_->setObjectName("button1003");
        next_->setToolTip("Next IP number");
        next_->setMaximumWidth(next_->fontMetrics().horizontalAdvance("#") * 5);
        image_ = new ImageField(services, this);

        auto* ipRow = new QHBoxLayout;
        ipRow->addWidget(ip_);
        ipRow->addWidget(next_);
        auto* form = new QFormLayout(this);
        form->addRow(Buddy("&Name:", name_), name_);
        form->addRow(QString(), useNode_);
        form->addRow(Buddy("N&ode:", node_), node_);
        form->addRow(Buddy("&IP #:", ip_), ipRow);
        form->addRow(Buddy("I&mage:", image_->edit()), image_);

        connect(useNode_, &QCheckBox::toggled, this,
                [this](bool on) { name_->setEnabled(HostGeneralPage::NameEnabled(on)); });
        // Node addresses are upper-case hex: typed letters become capitals.
        connect(node_, &QLineEdit::textEdited, this, [this](const QString& text) {
            // setText moves the cursor to the end, so its place is saved and put back; otherwise
            // typing in the middle of an address would jump. setText does not emit textEdited, so
            // the handler does not call itself.
            int at = node_->cursorPosition();
            node_->setText(text.toUpper());
            node_->setCursorPosition(at);
        });
        connect(next_, &QPushButton::clicked, this, [this] {
            // NextIp takes the present number and replaces it in the same variable. When it
            // returns a message, the field keeps its text.
            uint32_t ip = ReadIpControl(S(ip_->text()));
            if (std::string message = rules_.NextIp(ip); !message.empty())
                services_.boxes.Error(this, kTabwrightTitle, message);
            else
                ip_->setText(Q(BootRecord::FormatIp(ip)));
        });
    }

    void OnSetActive() override {
        // Filling again on a later visit would overwrite what the user typed before leaving the
        // page.
        if (opened_) return;
        opened_ = true;
        HostGeneralFields f = rules_.Open();
        SetWholeText(name_, nameKept_.Show(f.name));
        SetWholeText(node_, nodeKept_.Show(f.node));
        SetWholeText(image_->edit(), imageKept_.Show(f.image));
        ip_->setEnabled(rules_.IpEnabled());
        next_->setEnabled(rules_.IpEnabled());
        // Address 0 stands for no address and is shown as an empty field, not as 0.0.0.0.
        ip_->setText(f.ip ? Q(BootRecord::FormatIp(f.ip)) : QString());
        useNode_->setChecked(f.useNode);
        // Needed although toggled does the same, because that signal comes only with a change: a
        // box that was unchecked and stays so would not run the handler.
        name_->setEnabled(HostGeneralPage::NameEnabled(f.useNode));
    }

    // Relies on an earlier OnSetActive. Fields not yet filled would read as empty and be given to
    // the rules that way.
    bool OnKillActive() override {
        // The values go into the struct by position, so their order here must follow its fields.
        HostGeneralFields f{nameKept_.Read(name_->text()), useNode_->isChecked(), nodeKept_.Read(node_->text()),
                            ReadIpControl(S(ip_->text())), imageKept_.Read(image_->edit()->text())};
        return services_.boxes.Passed(this, kEditHostCaption, rules_.Leave(f));
    }

private:
    const SheetServices& services_;
    HostGeneralPage rules_;
    bool opened_ = false;
    Filled nameKept_, nodeKept_, imageKept_;
    QLineEdit *name_, *node_, *ip_;
    QCheckBox* useNode_;
    QPushButton* next_;
    ImageField* image_;
};

// Options (dialog 105).
class HostOptionsQt : public qtk::PropertyPage {
public:
    HostOptionsQt(const SheetServices& services, CEditorDoc& doc, BootRecord& record)
        : PropertyPage("Options", 31), services_(services), rules_(doc.templates, record) {
        setObjectName("dialog105");
        templ_ = new QComboBox(this);
        templ_->setObjectName("combo402");
        options_ = TextEdit(this, "edit1003", kOptionsLimit, false);
        auto* form = new QFormLayout(this);
        form->addRow(Buddy("&Template:", templ_), templ_);
        form->addRow(Buddy("&Options:", options_), options_);
    }
    void OnSetActive() override {
        if (opened_) return;
        opened_ = true;
        HostOptionsView v = rules_.Open();
        for (const std::string& t : v.templates) templ_->addItem(Q(t));
        // The first addItem on an empty combo box makes that entry current by itself, so the
        // wanted index is set after the filling. With -1 nothing is selected, and OnKillActive
        // passes an empty template name.
        templ_->setCurrentIndex(v.selected);
        SetWholeLines(options_, optionsKept_.Show(v.options));
    }
    bool OnKillActive() override {
        std::string templ = templ_->currentIndex() >= 0 ? S(templ_->currentText()) : std::string();
        return services_.boxes.Passed(this, kEditHostCaption,
                                      rules_.Leave(templ, optionsKept_.Read(options_->toPlainText())));
    }

private:
    const SheetServices& services_;
    HostOptionsPage rules_;
    bool opened_ = false;
    Filled optionsKept_;
    QComboBox* templ_;
    QPlainTextEdit* options_;
};

// Description (dialog 106), on both sheets.
class DescriptionQt : public qtk::PropertyPage {
public:
    explicit DescriptionQt(BootRecord& record) : PropertyPage("Description", 32), record_(record) {
        setObjectName("dialog106");
        text_ = TextEdit(this, "edit1002", kDescriptionLimit, false);
        (new QVBoxLayout(this))->addWidget(text_);
    }
    void OnSetActive() override {
        if (opened_) return;
        opened_ = true;
        SetWholeLines(text_, kept_.Show(record_.description));
    }
    bool OnKillActive() override {
        // An untouched description stays as read, empty comment lines included.
        const QString text = text_->toPlainText();
        // For an untouched field Read returns the stored bytes, which equal the record, and
        // nothing is written. An edited text is converted by DisplayToDescription first. The
        // answer is true either way, so this page raises no objection to being left.
        if (kept_.Read(text) != record_.description) record_.description = DisplayToDescription(S(text));
        return true;
    }

private:
    BootRecord& record_;
    bool opened_ = false;
    Filled kept_;
    QPlainTextEdit* text_;
};

// General page of a template (dialog 1101).
class TemplateGeneralQt : public qtk::PropertyPage {
public:
    TemplateGeneralQt(const SheetServices& services, CEditorDoc& doc, BootRecord& record)
        : PropertyPage("General", 37),
          services_(services),
          rules_(doc.templates, record, FindEditedEntry(doc.templates, record)) {
        setObjectName("dialog1101");
        name_ = LineEdit(this, "edit1000", kNameLimit);
        image_ = new ImageField(services, this);
        // Wraps long lines, unlike the options field of a host. Wrapping is display only and puts
        // no line breaks into the text read back.
        options_ = TextEdit(this, "edit1003", kOptionsLimit, true);
        auto* form = new QFormLayout(this);
        form->addRow(Buddy("&Name:", name_), name_);
        form->addRow(Buddy("&Image:", image_->edit()), image_);
        form->addRow(Buddy("&Options:", options_), options_);
    }
    void OnSetActive() override {
        if (opened_) return;
        opened_ = true;
        TemplateGeneralFields f = rules_.Open();
        SetWholeText(name_, nameKept_.Show(f.name));
        SetWholeText(image_->edit(), imageKept_.Show(f.image));
        SetWholeLines(options_, optionsKept_.Show(f.options));
    }
    bool OnKillActive() override {
        return services_.boxes.Passed(this, kEditTemplateCaption,
                                      rules_.Leave({nameKept_.Read(name_->text()),
                                                    imageKept_.Read(image_->edit()->text()),
                                                    optionsKept_.Read(options_->toPlainText())}));
    }

private:
    const SheetServices& services_;
    TemplateGeneralPage rules_;
    bool opened_ = false;
    Filled nameKept_, imageKept_, optionsKept_;
    QLineEdit* name_;
    ImageField* image_;
    QPlainTextEdit* options_;
};

// Ctrl+Tab and Ctrl+PgDn go to the next page, with Shift or Ctrl+PgUp to the
// one before, whichever field has the focus (a combo box would otherwise take
// Ctrl+PgDn as a change of its value, and Ctrl+Tab as a search), and the new
// page starts with its first field focused.
void InstallPageKeys(qtk::PropertySheet* sheet) {
    auto step = [sheet](int by) {
        const int n = sheet->pageCount();
        // Adding n keeps the left side of % from going negative: with 3 pages, page 0 and a step
        // of -1 give (0 - 1 + 3) % 3 = 2, the last page. The test for fewer than two pages also
        // keeps an n of 0 away from the modulo. If SetCurrentPage answers false, the focus stays
        // where it is.
        if (n < 2 || !sheet->SetCurrentPage((sheet->currentIndex() + by + n) % n)) return;
        QWidget* page = sheet->currentPage();
        // The focus chain is a ring through the widgets of the whole window, so the loop accepts
        // only descendants of this page and stops when it is back at the page. Disabled or hidden
        // fields are passed over.
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
            if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
                w->setFocus(Qt::TabFocusReason);
                return;
            }
    };
    // Tab with Shift is listed twice because Qt usually reports it as Key_Backtab, not as Key_Tab
    // with Shift.
    const std::pair<QKeyCombination, int> keys[] = {
        {Qt::CTRL | Qt::Key_Tab, 1},
        {Qt::CTRL | Qt::Key_PageDown, 1},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, -1},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, -1},
        {Qt::CTRL | Qt::Key_PageUp, -1},
    };
    for (const auto& [key, by] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), sheet);
        shortcut->setContext(Qt::WindowShortcut);
        // step is copied into the connection, as the local one ends with this function. `by` gets
        // an init capture because C++17 does not let a lambda capture a structured binding by
        // name. The shortcuts are children of the sheet, so the sheet pointer in step stays good
        // as long as they exist.
        QObject::connect(shortcut, &QShortcut::activated, sheet, [step, by = by] { step(by); });
    }
}

std::unique_ptr<qtk::PropertySheet> NewSheet(const char* caption, const char* name, qtk::Help* help,
                                             QWidget* parent) {
    auto sheet = std::make_unique<qtk::PropertySheet>(caption, help, parent);
    sheet->setObjectName(name);
    sheet->SetApplyVisible(false);
    InstallPageKeys(sheet.get());
    return sheet;
}

}  // namespace

std::unique_ptr<qtk::PropertySheet> QtEditSheets::MakeHostSheet(QWidget* parent, CEditorDoc& doc,
                                                                BootRecord& record) {
    auto sheet = NewSheet(kEditHostCaption, "sheetEditHost", services_.help, parent);
    sheet->AddPage(new HostGeneralQt(services_, doc, record));
    sheet->AddPage(new HostOptionsQt(services_, doc, record));
    sheet->AddPage(new DescriptionQt(record));
    return sheet;
}

std::unique_ptr<qtk::PropertySheet> QtEditSheets::MakeTemplateSheet(QWidget* parent, CEditorDoc& doc,
                                                                    BootRecord& record) {
    auto sheet = NewSheet(kEditTemplateCaption, "sheetEditTemplate", services_.help, parent);
    sheet->AddPage(new TemplateGeneralQt(services_, doc, record));
    sheet->AddPage(new DescriptionQt(record));
    return sheet;
}

bool QtEditSheets::EditHost(QWidget* parent, CEditorDoc& doc, BootRecord& record) {
    // The temporary sheet lives to the end of this expression, and so through exec(). Pages write
    // when they are left, before the result is known, so after false the record may already hold
    // changes.
    return MakeHostSheet(parent, doc, record)->exec() == QDialog::Accepted;
}

bool QtEditSheets::EditTemplate(QWidget* parent, CEditorDoc& doc, BootRecord& record) {
    return MakeTemplateSheet(parent, doc, record)->exec() == QDialog::Accepted;
}

}  // namespace tabeditor
