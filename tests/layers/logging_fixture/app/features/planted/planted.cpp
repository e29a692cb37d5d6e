// Faults the logging check must find: a category of its own, a "[Name]" prefix (on one
// line, split over lines, and in a QStringLiteral), and a line without a category.
Q_LOGGING_CATEGORY(lcOwn, "kelmor.Own")

void planted(int count)
{
    qCDebug(lcPlanted) << "[PlantedOne] one line";
    qCWarning(lcPlanted).noquote()
        << "[PlantedTwo] split" << count;
    qCInfo(lcPlanted).noquote() << QStringLiteral("[PlantedThree] literal");
    qCDebug(lcPlanted) << "list" << "[not a prefix]" << count;
    qWarning() << "PlantedFour";
}
