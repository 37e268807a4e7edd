// SPDX-License-Identifier: MIT
#include "cli/completion.h"

#include <map>

#include "korvane.h"

namespace korvane::cli {

namespace {

// Builds a bash script by joining fixed shell text with words from the command tables. One pass
// gathers the first words, the second words of each group and the options that take a value; the
// script then tests the cursor's word in that order and ends with one options line per subcommand.
// FirstWord returns the whole text when it has no space, which is how a command without a group
// ends up with no second words.
std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// The channel names that --channel takes, as ChannelName spells them.
std::string ChannelNames() {
    // The loop counts through the channel constants, so they must stay consecutive from main to
    // aux. Names are cut at the first space because compgen -W would split them there.
    std::vector<std::string> names;
    for (std::int32_t kind = SESSION_STREAM_MAIN; kind <= SESSION_STREAM_AUX; ++kind)
        names.push_back(FirstWord(ChannelName(kind)));
    return Join(names);
}

}  // namespace

std::string BashCompletion(const std::vector<CommandSpec>& commands) {
    // First words in table order; the second words of those that group
    // subcommands; every option that takes a value.
    std::vector<std::string> firsts;
    // A map sorts its keys, so `firsts` keeps the table's order separately.
    std::map<std::string, std::vector<std::string>> seconds;
    std::vector<std::string> valued;
    for (const CommandSpec& c : commands) {
        const std::string first = FirstWord(c.name);
        // This test must come before the lookup below, which creates the entry and would make each
        // first word look already seen.
        if (seconds.count(first) == 0) firsts.push_back(first);
        std::vector<std::string>& group = seconds[first];
        // For "card load" the first word has 4 characters, so the second starts at 5: "load".
        if (c.name.size() > first.size()) group.push_back(c.name.substr(first.size() + 1));
        for (const OptionSpec& o : c.options) {
            // Flags are left out because the word after them is not theirs, and --channel because
            // it has its own case that offers the channel names.
            if (o.value == nullptr || o.name == std::string("--channel")) continue;
            bool known = false;
            for (const std::string& v : valued) known = known || v == o.name;
            if (!known) valued.push_back(o.name);
        }
    }

    // Table text goes into double-quoted shell strings as it stands, so names must not contain
    // quotes, dollar signs or backquotes.
    std::string s =
        "# bash completion for korvane, written by `korvane --bash-completion` from\n"
        "# the program's own tables of subcommands and options.\n"
        "_korvane() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W \"" +
        Join(firsts) +
        " --help --version\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    local command=${COMP_WORDS[1]}\n"
        "    case $command in\n";
    // For a grouped command the script extends `command` to both words, such as "card load", which
    // must equal the table's name for the options case below to match. A command without a group
    // keeps its single word.
    for (const std::string& first : firsts) {
        if (seconds[first].empty()) continue;
        s += "        " + first +
             ")\n"
             "            if [ \"$COMP_CWORD\" -eq 2 ]; then\n"
             "                COMPREPLY=($(compgen -W \"" +
             Join(seconds[first]) +
             "\" -- \"$cur\"))\n"
             "                return\n"
             "            fi\n"
             "            command=\"$command ${COMP_WORDS[2]}\" ;;\n";
    }
    s += "    esac\n"
         "    case $prev in\n"
         "        --channel) COMPREPLY=($(compgen -W \"" +
         ChannelNames() + "\" -- \"$cur\")); return ;;\n";
    // With no names the pattern would be empty, which is a syntax error in bash.
    if (!valued.empty()) {
        std::string alternatives;
        for (const std::string& v : valued) alternatives += (alternatives.empty() ? "" : "|") + v;
        s += "        " + alternatives + ") return ;;\n";
    }
    s += "    esac\n"
         "    local options files=\n"
         "    case $command in\n";
    for (const CommandSpec& c : commands) {
        std::vector<std::string> names;
        for (const OptionSpec& o : c.options) names.push_back(o.name);
        for (const OptionSpec& o : CommonOptions()) names.push_back(o.name);
        // A synopsis that contains FILE anywhere turns on file name completion, so that spelling
        // in the table matters.
        const bool takesFiles = c.synopsis.find("FILE") != std::string::npos;
        // The pattern is quoted because a command's name may contain a space.
        s += "        \"" + c.name + "\") options=\"" + Join(names) + "\"" + (takesFiles ? "; files=1" : "") + " ;;\n";
    }
    s += "        *) return ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "    elif [ -n \"$files\" ]; then\n"
         "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -F _korvane korvane\n";
    return s;
}

}  // namespace korvane::cli
