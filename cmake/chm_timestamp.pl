#!/usr/bin/perl
# chmcmd stamps a help file with the time of day it was compiled, in milliseconds: in the
# ITSF header (big-endian) and in the #SYSTEM file's entry 10 (little-endian). Where
# SOURCE_DATE_EPOCH is set, both get that moment's time of day instead, so that two builds
# of the same sources give the same bytes.
#     chm_timestamp.pl FILE.chm
use strict;
use warnings;

my $epoch = $ENV{SOURCE_DATE_EPOCH};
exit 0 unless defined $epoch && $epoch =~ /^\d+$/;
my $stamp = ($epoch % 86400) * 1000;
my $file = shift or die "usage: $0 FILE.chm\n";
open(my $in, '<:raw', $file) or die "$file: $!\n";
my $bytes = do { local $/; <$in> };
close $in;
substr($bytes, 0, 4) eq 'ITSF' or die "$file: not a compiled help file\n";
substr($bytes, 0x10, 4) = pack('N', $stamp);
# Entry 10 of #SYSTEM, four bytes long, is followed by entry 9 (the compiler's name).
my $entries = ($bytes =~ s/\x0a\x00\x04\x00....(?=\x09\x00)/"\x0a\x00\x04\x00" . pack('V', $stamp)/sge);
$entries == 1 or die "$file: $entries time stamps in #SYSTEM, not one\n";
open(my $out, '>:raw', $file) or die "$file: $!\n";
print $out $bytes or die "$file: $!\n";
close $out or die "$file: $!\n";
