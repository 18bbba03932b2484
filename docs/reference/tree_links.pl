#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# Doxygen's input filter for the guides: their links lead to files of the
# tree, which the reference has pages for under other names. A link to a
# public header becomes a link to its page, and a link to the README or to an
# example becomes a link to the main page or to the examples' list; links
# between the guides stay as they are.
# doxygen runs: perl tree_links.pl PAGE
use strict;
use warnings;

while (my $line = <>) {
    $line =~ s{\]\((?:\.\./)?include/([\w.]+)\)}{](\@ref $1)}g;
    $line =~ s{\]\((?:\.\./)?examples/[\w./]*\)}{](examples.html)}g;
    $line =~ s{\]\((?:\.\./)?README\.md(?:#[\w-]*)?\)}{](index.html)}g;
    print $line;
}
