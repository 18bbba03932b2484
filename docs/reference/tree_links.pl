#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# Doxygen's input filter for the guides: their links lead to files of the
# tree, which the reference has pages for under other names, or none. A link
# to a public header becomes a link to its page, a link to the README or to
# an example a link to the main page or to the examples' list, and a link to
# any other file of the tree but a guide becomes its plain text, as in the
# installed pages; links between the guides (without their anchors, which
# the reference names otherwise), and to the web, stay.
# doxygen runs: perl tree_links.pl PAGE
use strict;
use warnings;

# A page in a folder below docs/ (the reference's own pages) names the
# guides and the tree one folder further up. Doxygen finds a Markdown link
# to a page only in the page's own folder: a link to a guide becomes a
# reference to the guide's page (md_docs_ and its name, "-" read as "_"),
# and the rest are read as the guides' would be.
my $below_the_guides = @ARGV && $ARGV[0] =~ m{/docs/[^/]+/[^/]+$};

while (my $line = <>) {
    if ($below_the_guides) {
        $line =~ s{\]\(\.\./([\w-]+)\.md(?:#[\w-]*)?\)}{"](\@ref md_docs_" . ($1 =~ tr/-/_/r) . ")"}ge;
        $line =~ s{\]\(\.\./}{](}g;
    }
    # A reference's link text is plain: backquotes in it would show.
    $line =~ s{\[`([^`\]]*)`\]\((?:\.\./)?include/([\w.]+)\)}{[$1](\@ref $2)}g;
    $line =~ s{\]\((?:\.\./)?include/([\w.]+)\)}{](\@ref $1)}g;
    $line =~ s{\]\((?:\.\./)?examples/[\w./]*\)}{](examples.html)}g;
    $line =~ s{\]\((?:\.\./)?README\.md(?:#[\w-]*)?\)}{](index.html)}g;
    $line =~ s{\[([^\]\n]*)\]\(\.\./(?!include/|examples/|README\.md)[^) \t]+\)}{$1}g;
    $line =~ s{\]\(([\w-]+\.md)#[\w-]*\)}{]($1)}g;
    print $line;
}
