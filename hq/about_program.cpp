/*
 * Fills the About box from a version record and shows it modally. Execute hands the program's one
 * shared record to a dialog on its stack, and the constructor turns the record's fields into
 * labels, cutting the file version down with BuildNumberText. The web site is read from
 * ProgramWebSite while the box is built, so a changed site shows in the next box, not in one
 * already open.
 */
#include "hq/about_program.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "hq/url_opener.h"
#include "platform/qt/slot_guard.h"

#ifndef CORVESSA_WEB_SITE
#define CORVESSA_WEB_SITE ""
#endif

namespace norvex {

const TVersionInfo& CorvessaHQVersionInfo() {
  // Made on the first call and kept until the program ends, so callers may hold the reference.
  static const TVersionInfo info = MakeVersionInfo(TProgramVersion{
      2, 0, 0, 114, "Corvessa Headquarters", "CorvessaHQ.exe", "Quillmark", "Corvessa Headquarters", "CorvessaHQ",
      "Copyright (c) Quillmark. All rights reserved.", "Corvessa is a trademark of Quillmark."});
  return info;
}

std::string& ProgramWebSite() {
  static std::string site = CORVESSA_WEB_SITE;
  return site;
}

std::string BuildNumberText(const std::string& fileVersion) {
  size_t start = 0;
  for (int dots = 0; dots < 3; ++dots) {
    start = fileVersion.find('.', start);
    if (start == std::string::npos) return "Build ";
    ++start;
  }
  return "Build " + fileVersion.substr(start, fileVersion.find('.', start) - start);
}

TformAbout::TformAbout(QWidget* owner, const TVersionInfo& version, bool showNotice) : QDialog(owner) {
  setObjectName(QStringLiteral("formAbout"));
  setWindowTitle(QString::fromStdString("About " + version.ProductName));
  auto* layout = new QVBoxLayout(this);
  // Each call appends to the layout, so the order of the calls below is the order of the lines
  // from top to bottom.
  auto label = [&](const char* name, const std::string& text) {
    auto* l = new QLabel(QString::fromStdString(text), this);
    l->setObjectName(QString::fromLatin1(name));
    layout->addWidget(l);
    return l;
  };
  labCompany = label("labCompany", "A product of " + version.CompanyName);
  labProductName = label("labProductName", version.ProductName);
  QFont big = labProductName->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 4);
  labProductName->setFont(big);
  labVersion = label("labVersion", version.ProductVersion);
  labBuild = label("labBuild", BuildNumberText(version.FileVersion));
  labSpecialVersion = label("labSpecialVersion", version.OriginalFilename);
  labSpecialVersion->hide();
  labCopyright = label("labCopyright", version.LegalCopyright);
  labTrademarks = label("labTrademarks", "Trademarks: " + version.LegalTrademarks);
  labNotice = label("labNotice", "Reports are designed and printed with the report designer platform.");
  labNotice->setVisible(showNotice);
  const QString site = QString::fromStdString(ProgramWebSite());
  labWebSite = label("labWebSite", std::string());
  labWebSite->setCursor(Qt::PointingHandCursor);
  labWebSite->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // The address is escaped because it goes into rich text, where a quote or "&" in it would
  // otherwise break the link's markup.
  labWebSite->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()));
  labWebSite->setVisible(!site.isEmpty());
  connect(labWebSite, &QLabel::linkActivated, this,
          [](const QString& link) { GuardSlot([&] { OpenInBrowser(link.toStdString()); }); });
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  layout->addWidget(btnClose, 0, Qt::AlignRight);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutProgram::Execute(QWidget* owner, bool showNotice) {
  TformAbout about(owner, CorvessaHQVersionInfo(), showNotice);
  about.exec();
}

}  // namespace norvex
