// Installed font families as the text tool lists them: one entry per family,
// with the style words that some systems fold into family names removed.
#pragma once

#include <QString>
#include <QStringList>

namespace lq::studio {

// Trims, then cuts trailing style words (" Bold", " Condensed", " Light
// Cond", ...) one at a time until none is left: "Arial Black" lists as
// "Arial". Names beginning "Segoe UI Variable" become exactly that.
QString NormaliseFamilyName(const QString& name);

// The normalised families of the font database, sorted, without duplicates
// or vertical ("@") variants.
QStringList InstalledFamilyList();
QStringList NormalisedFamilies(const QStringList& raw);

}  // namespace lq::studio
