/*
 * Turns a program's arguments into a CommandLine value: either the files to work on, or a text to
 * print and an exit code. The argc/argv overload decodes the arguments, leaves every decision to
 * the QStringList overload, then looks up the raw bytes of each accepted file. The caller checks
 * `run` first; when it is false, printCommandLineOutput picks the stream from the exit code and
 * the caller ends the program.
 */
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// The toolkit's own options, taken by the application object after this: accepted, never shown.
void addToolkitOptions(QCommandLineParser &parser)
{
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                             "qwindowicon", "qwindowtitle", "style", "stylesheet", "session", "display",
                             "geometry", "title", "name"}) {
        // The value name makes the parser consume the next argument too; without it, "fusion" in
        // "-style fusion" would be counted as a file.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These are plain switches: an argument that follows one is still read as a file.
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments, const CommandLineSyntax &syntax)
{
    const QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    // Qt's toolkit options take one dash ("-style fusion"), as they do for the application object.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(syntax.description);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information and exits."));
    parser.addOption(help);
    parser.addOption(version);
    addToolkitOptions(parser);
    if (syntax.maxFiles > 0) {
        parser.addPositionalArgument(syntax.fileName, syntax.fileHelp,
                                     QStringLiteral("[%1]").arg(syntax.fileName));
    }
    // The parser takes the program's name from the application object, which need not exist yet.
    QString usage = parser.helpText();
    const QLatin1String usagePrefix("Usage: ");
    // Whatever stands between "Usage: " and " [options]" is replaced by the program's name. A text
    // without these two markers, such as a translated one, stays as it is.
    const qsizetype options = usage.indexOf(QLatin1String(" [options]"));
    if (usage.startsWith(usagePrefix) && options > usagePrefix.size())
        usage.replace(usagePrefix.size(), options - usagePrefix.size(), program);

    CommandLine result;
    // parse() only reports its result, whereas process() would print and end the program by
    // itself.
    const bool parsed = parser.parse(arguments);
    // Help and version come before the count of files, so "--help a b c" still succeeds. An
    // unknown option beside --help makes parsing fail, and the error wins.
    if (parsed && parser.isSet(help)) {
        result.run = false;
        result.output = usage;
    } else if (parsed && parser.isSet(version)) {
        result.run = false;
        result.output = QStringLiteral("%1 %2\n").arg(program, syntax.versionText);
    } else if (!parsed
               || (parser.positionalArguments().size() > syntax.maxFiles && !syntax.ignoresOtherArguments)) {
        result.run = false;
        result.exitCode = 2;
        const QString error = parsed ? QStringLiteral("Too many arguments.") : parser.errorText();
        result.output = QStringLiteral("%1: %2\n\n%3").arg(program, error, usage);
    } else {
        // With maxFiles 1 and arguments "a b", only "a" is kept; this is reached only when
        // ignoresOtherArguments is set.
        result.files = parser.positionalArguments().mid(0, syntax.maxFiles);
    }
    return result;
}

CommandLine parseCommandLine(int argc, char *argv[], const CommandLineSyntax &syntax)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QFile::decodeName(QByteArray(argv[i])));
    CommandLine result = parseCommandLine(arguments, syntax);
    // The files come last, in their order: matched from the end, each before the one after it.
    result.localFiles.resize(result.files.size());
    int i = argc;
    for (qsizetype file = result.files.size() - 1; file >= 0; --file) {
        // For "prog -style x x" the one file "x" is found at index 3, not at index 2, which is the
        // style's value. Index 0, the program's name, is never matched.
        while (--i > 0 && arguments.at(i) != result.files.at(file)) {
        }
        // Without a match the decoded name is encoded again, so localFiles keeps one entry for
        // each of files.
        result.localFiles[file] = i > 0 ? QByteArray(argv[i]) : QFile::encodeName(result.files.at(file));
    }
    return result;
}

void printCommandLineOutput(const CommandLine &commandLine)
{
    std::FILE *stream = commandLine.exitCode == 0 ? stdout : stderr;
    const QByteArray text = commandLine.output.toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}
