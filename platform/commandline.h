#pragma once

#include <QString>
#include <QByteArray>
#include <QList>
#include <QStringList>

// How a program reads its command line: --help, --version, the files it takes, and the toolkit's
// own options, which it lets through. It needs no application object, so that --help works where
// no window can be shown.
struct CommandLineSyntax
{
    QString description; // the first line of --help
    QString versionText; // what --version prints after the program's name
    int maxFiles = 0; // how many file names the program takes
    QString fileName; // how --help names the file argument
    QString fileHelp;
    bool ignoresOtherArguments = false; // arguments beyond maxFiles are left alone, not refused
};

struct CommandLine
{
    bool run = true; // false: print `output` and end with `exitCode`
    int exitCode = 0; // 0 for --help and --version, 2 for a command line the program does not take
    QString output; // for standard output when exitCode is 0, standard error otherwise
    QStringList files;
    // The same files as the system gave them (parseCommandLine(argc, argv) only): a name that is
    // not valid in the local encoding cannot be held in a QString and still reach the file.
    QList<QByteArray> localFiles;
};

// `arguments` as the program got them, the program's own name first.
CommandLine parseCommandLine(const QStringList &arguments, const CommandLineSyntax &syntax);

// The same for main()'s own arguments, in the local 8-bit encoding.
CommandLine parseCommandLine(int argc, char *argv[], const CommandLineSyntax &syntax);

// Prints what parseCommandLine asked for to standard output or standard error.
void printCommandLineOutput(const CommandLine &commandLine);
