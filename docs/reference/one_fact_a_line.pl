#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# Doxygen's input filter for the public headers: the contract comments state
# one fact a line, and HTML would run those lines together into a paragraph.
# This keeps the comments as they are written and shows them as written:
# - in a paragraph of two facts or more, each fact but the comment's first
#   (its brief) becomes an item of an HTML list (a Markdown list would take
#   in the call tag's paragraph after it); a fact starts on a line that is not
#   indented further than the comment's text, after a line that ends a
#   sentence, and a further indented line continues the fact before it;
#   a paragraph of prose (a line of it ends a sentence and starts the next)
#   stays as it is;
# - the call tag that ends a comment, [when it may be called], becomes a
#   "Call tag" paragraph that links to the tag's definition on tags.md:
#   the anchor there named tag_ and the tag's words in lower case, joined by
#   underscores, or else the one named after the words before its semicolon.
# Every line stays on its own line, so Doxygen's line numbers stay right.
# doxygen runs: perl one_fact_a_line.pl TAGS_PAGE HEADER
use strict;
use warnings;

my ($tags_page, $header) = @ARGV;
open my $page, '<', $tags_page or die "$tags_page: $!";
my %defined = map { $_ => 1 } join('', <$page>) =~ m/\{#(tag_\w+)\}/g;
open my $input, '<', $header or die "$header: $!";
my @lines = <$input>;

# The comment text of one line: (prefix, text, suffix), or nothing when the
# line is not part of a comment block.
sub split_line {
    my ($line, $style, $first) = @_;
    if ($style eq '///') {
        return $line =~ m{^(\s*///(?![/<]) ?)(.*?)(\s*)$} ? ($1, $2, "$3") : ();
    }
    my ($prefix, $rest) = $first ? $line =~ m{^(\s*/\*\*(?!<) ?)(.*)$}s : $line =~ m{^(\s*\*?(?!/) ?)(.*)$}s;
    return () unless defined $prefix;
    my $suffix = '';
    if ($rest =~ s{(\s*\*/.*)$}{}s) {
        $suffix = $1;
    } else {
        $rest =~ s{(\s*)$}{}s;
        $suffix = $1;
    }
    return ($prefix, $rest, $suffix);
}

sub ends_sentence {
    my ($text) = @_;
    return $text =~ m{[.!?\]][)"'`]*$};
}

sub anchor_of {
    my ($words) = @_;
    $words = lc $words;
    $words =~ s/[^a-z0-9]+/_/g;
    $words =~ s/^_|_$//g;
    return "tag_$words";
}

sub tag_anchor {
    my ($tag) = @_;
    my $whole = anchor_of($tag);
    (my $main = $tag) =~ s/;.*//;
    return $defined{$whole} ? $whole : anchor_of($main);
}

# Rewrites the comment lines $from .. $to of @lines.
sub shape_comment {
    my ($from, $to, $style) = @_;
    my @parts;
    for my $i ($from .. $to) {
        my @split = split_line($lines[$i], $style, $i == $from && $style eq '/**');
        push @parts, @split ? [@split] : undef;
    }
    # Facts: [first line, last line], grouped into paragraphs.
    my (@paragraphs, $paragraph, $previous, %prose);
    for my $i (0 .. $#parts) {
        my $part = $parts[$i];
        my $text = defined $part ? $part->[1] : '';
        if ($text =~ m{^\s*$} || $text =~ m{^[\\@]}) {
            push @paragraphs, $paragraph if $paragraph;
            undef $paragraph;
            undef $previous;
            next;
        }
        if ($paragraph && ($text =~ m{^\s{2}} || !ends_sentence($previous))) {
            $paragraph->[-1][1] = $i;
        } else {
            push @$paragraph, [$i, $i];
        }
        $prose{$paragraph} = 1 if $text =~ m{[.!?] [A-Z]};
        $previous = $text;
    }
    push @paragraphs, $paragraph if $paragraph;
    return unless @paragraphs;

    # The call tag that ends the comment.
    my ($last) = grep { defined $parts[$_] && $parts[$_][1] =~ /\S/ } reverse 0 .. $#parts;
    if ($parts[$last][1] =~ m{^(.*?)\s*\[([a-z][^\]]*)\]\s*$}) {
        my ($before, $tag) = ($1, $2);
        my $link = '\\calltag \\ref ' . tag_anchor($tag) . " \"[$tag]\"";
        $parts[$last][1] = $before eq '' ? $link : "$before $link";
        my $facts = $paragraphs[-1];
        if ($before eq '' && $facts->[-1][0] == $last) {
            pop @$facts;
            pop @paragraphs unless @$facts;
        }
    }

    my $brief = 1;
    for my $facts (@paragraphs) {
        my @items = @$facts;
        shift @items if $brief;
        $brief = 0;
        next unless @$facts >= 2 && !$prose{$facts};
        for my $fact (@items) {
            my ($first, $end) = @$fact;
            $parts[$first][1] =~ s/^\s*/<li>/;
            $parts[$_][1] =~ s/^\s*/    / for $first + 1 .. $end;
        }
        $parts[$items[0][0]][1] = "<ul>$parts[$items[0][0]][1]";
        $parts[$items[-1][1]][1] .= '</ul>';
    }
    for my $i (0 .. $#parts) {
        my $part = $parts[$i] or next;
        $lines[$from + $i] = join '', @$part;
    }
}

my $i = 0;
while ($i <= $#lines) {
    if ($lines[$i] =~ m{^\s*///(?![/<])}) {
        my $end = $i;
        $end++ while $end < $#lines && $lines[$end + 1] =~ m{^\s*///(?![/<])};
        shape_comment($i, $end, '///');
        $i = $end + 1;
    } elsif ($lines[$i] =~ m{^\s*/\*\*(?!<)}) {
        my $end = $i;
        $end++ while $end < $#lines && $lines[$end] !~ m{\*/};
        shape_comment($i, $end, '/**');
        $i = $end + 1;
    } else {
        $i++;
    }
}
print @lines;
