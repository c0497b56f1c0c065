#!/usr/bin/perl
# pflogsumm.pl: Debian's Postfix log summariser (/usr/sbin/pflogsumm) with a
# JSON summary beside its text one, for the daily mail-traffic report.
#
# Command line:
#   pflogsumm.pl [-d today|yesterday] [--zero-fill] [--verbose-msg-detail]
#                [--json-output FILE] [--] [LOG...]
# The logs are read in order ("-" or none: standard input); a name ending in
# ".xz" is decompressed on the fly with xz. Postfix writes the day of the
# month of its own log file zero-padded ("Mar 01"), where pflogsumm's -d
# looks for syslog's space-padded form ("Mar  1"): each line's time stamp is
# brought to syslog's form on the way in, nothing else is changed.
#
# Output: pflogsumm's text summary on standard output, unchanged. With
# --json-output, the figures of that text (Grand Totals, the per-hour
# traffic table, the top senders and recipients) as JSON in FILE, written
# whole (temporary file beside it, synced, renamed). The format is described
# in docs/mail-node/report.md and pflogsumm.pl(8). Either both are written or
# neither.
#
# Exit status: 0 done; 1 a log could not be read, pflogsumm failed, its text
# could not be read back or the JSON file could not be written (the reason
# on standard error); 2 a wrong command line.
use strict;
use warnings;

use File::Basename qw(dirname basename);
use File::Temp qw(tempfile);
use IO::Handle;
use JSON::PP;
use POSIX qw(strftime _exit);

my $PFLOGSUMM = '/usr/sbin/pflogsumm';
my $XZ = '/usr/bin/xz';
my $TOP_ENTRIES = 10;
my $JSON_FORMAT = 1;
my $ME = 'pflogsumm.pl';
my %UNIT = (' ' => 1, '' => 1, 'k' => 1024, 'm' => 1048576);

# The labels of pflogsumm's Grand Totals and the JSON names of their figures.
my %TOTALS = (
    'received'                => 'received',
    'delivered'               => 'delivered',
    'forwarded'               => 'forwarded',
    'deferred'                => 'deferred',
    'bounced'                 => 'bounced',
    'rejected'                => 'rejected',
    'reject warnings'         => 'reject_warnings',
    'held'                    => 'held',
    'discarded'               => 'discarded',
    'bytes received'          => 'bytes_received',
    'bytes delivered'         => 'bytes_delivered',
    'senders'                 => 'senders',
    'sending hosts/domains'   => 'sending_domains',
    'recipients'              => 'recipients',
    'recipient hosts/domains' => 'recipient_domains',
);
my @HOURLY_COLUMNS = qw(received delivered deferred bounced rejected);
# pflogsumm's user tables, the JSON list each goes to and its figure's name.
my @USER_TABLES = (
    ['Senders by message count',    'top_senders',            'messages'],
    ['Recipients by message count', 'top_recipients',         'messages'],
    ['Senders by message size',     'top_senders_by_size',    'bytes'],
    ['Recipients by message size',  'top_recipients_by_size', 'bytes'],
);

sub fail {
    my ($status, $text) = @_;
    print STDERR "$ME: $text\n";
    exit $status;
}

sub usage {
    fail(2, "usage: $ME [-d today|yesterday] [--zero-fill] [--verbose-msg-detail] "
          . "[--json-output FILE] [LOG...]");
}

# pflogsumm's figure with its unit ("512k") as a number.
sub figure {
    my ($number, $unit) = @_;
    return $number * $UNIT{$unit // ''};
}

# The day -d names, as pflogsumm picks it (yesterday: the day of two hours
# before the start of today, local time), as YYYY-MM-DD.
sub report_date {
    my ($day) = @_;
    my $time = time();
    $time -= ((localtime($time))[2] + 2) * 3600 if $day eq 'yesterday';
    return strftime('%Y-%m-%d', localtime($time));
}

# Copies the logs into $out, each line's zero-padded day in syslog's form.
# Runs in the feeding child; returns its exit status.
sub feed_logs {
    my ($out, @logs) = @_;
    binmode($out);
    for my $log (@logs) {
        my $in;
        if ($log eq '-') {
            $in = \*STDIN;
        } elsif ($log =~ /\.xz\z/) {
            open($in, '-|', $XZ, '-dc', '--', $log) or do {
                print STDERR "$ME: cannot run $XZ for $log: $!\n";
                return 1;
            };
        } else {
            open($in, '<', $log) or do {
                print STDERR "$ME: cannot read $log: $!\n";
                return 1;
            };
        }
        binmode($in);
        while (my $line = <$in>) {
            $line =~ s/^([A-Z][a-z]{2}) 0([1-9]) /$1  $2 /;
            print {$out} $line or return 1;
        }
        if ($log ne '-' && !close($in)) {
            print STDERR "$ME: cannot read $log" . ($! ? ": $!" : " (xz status " . ($? >> 8) . ")") . "\n";
            return 1;
        }
    }
    close($out) or return 1;
    return 0;
}

# Runs pflogsumm with options over the logs, fed through a pipe by a child
# process. Its text summary, or fails.
sub run_pflogsumm {
    my ($options, $logs) = @_;
    pipe(my $feed_in, my $feed_out) or fail(1, "cannot make a pipe: $!");
    my $feeder = fork() // fail(1, "cannot fork: $!");
    if ($feeder == 0) {
        close($feed_in);
        local $SIG{PIPE} = 'DEFAULT';
        _exit(feed_logs($feed_out, @$logs));
    }
    close($feed_out);
    open(my $saved_stdin, '<&', \*STDIN) or fail(1, "cannot keep standard input: $!");
    open(STDIN, '<&', $feed_in) or fail(1, "cannot redirect standard input: $!");
    my $opened = open(my $summary, '-|', $PFLOGSUMM, @$options);
    my $why = $!;
    open(STDIN, '<&', $saved_stdin) or fail(1, "cannot restore standard input: $!");
    close($feed_in);
    $opened or fail(1, "cannot run $PFLOGSUMM: $why");

    binmode($summary);
    my $text = do { local $/; <$summary> } // '';
    my $closed = close($summary);
    my $status = $?;
    waitpid($feeder, 0);
    my $fed = $?;
    fail(1, "the logs could not be read") if $fed != 0;
    fail(1, "$PFLOGSUMM ended with status " . ($status >> 8)) if !$closed;
    return $text;
}

# pflogsumm's text cut at its section titles (a line underlined by as many
# dashes): title => the lines up to the next title. The lines before the
# first title come under ''.
sub sections {
    my ($text) = @_;
    my @lines = split /\n/, $text;
    my %body;
    my $title = '';
    for (my $i = 0; $i < @lines; ++$i) {
        if ($i + 1 < @lines && length($lines[$i]) > 0 && $lines[$i + 1] eq '-' x length($lines[$i])) {
            $title = $lines[$i];
            $body{$title} = [];
            ++$i;
            next;
        }
        push @{$body{$title}}, $lines[$i];
    }
    # "Senders by message count: none" is a title with no table.
    for my $line (@lines) {
        $body{$1} //= [] if $line =~ /^(.+): none$/;
    }
    return \%body;
}

sub grand_totals {
    my ($lines) = @_;
    my %totals = (deferrals => 0);
    for (@$lines) {
        next unless /^\s*(\d+)([ km])  (.+?)\s*$/;
        my ($value, $label) = (figure($1, $2), $3);
        if ($label =~ s/\s+\((\d+)([ km]) deferrals\)$//) {
            $totals{deferrals} = figure($1, $2);
        }
        if ($label =~ s/ \((\d+)%\)$//) {
            $totals{"${label}_percent"} = 0 + $1;
        }
        $totals{$TOTALS{$label}} = $value if exists $TOTALS{$label};
    }
    for my $key (values %TOTALS) {
        fail(1, "pflogsumm's Grand Totals have no figure \"$key\"") unless exists $totals{$key};
    }
    return \%totals;
}

sub hourly_traffic {
    my ($lines) = @_;
    my @hours;
    for (@$lines) {
        next unless /^\s*(\d\d):?00-\d\d:?00\s((?:\s+\d+[ km]?){5})\s*$/;
        my ($hour, $columns) = (0 + $1, $2);
        my @values;
        push @values, figure($1, $2) while $columns =~ /(\d+)([km]?)/g;
        my %row = (hour => $hour);
        @row{@HOURLY_COLUMNS} = @values;
        push @hours, \%row;
    }
    fail(1, "pflogsumm's per-hour table has " . scalar(@hours) . " rows, not 24")
        unless @hours == 24 && !grep { $hours[$_]{hour} != $_ } 0 .. 23;
    return \@hours;
}

sub user_table {
    my ($lines, $figure_name) = @_;
    my @entries;
    for (@{$lines // []}) {
        last if /^\s*$/ && @entries;
        next unless /^\s*(\d+)([ km])  (.+)$/;
        push @entries, {address => $3, $figure_name => figure($1, $2)};
        last if @entries == $TOP_ENTRIES;
    }
    return \@entries;
}

sub summary_json {
    my ($text, $day) = @_;
    my $body = sections($text);
    my ($hourly_title) = grep { /^Per-Hour Traffic / } keys %$body;
    fail(1, "pflogsumm's text has no Grand Totals") unless $body->{'Grand Totals'};
    fail(1, "pflogsumm's text has no per-hour table") unless $hourly_title;
    my ($period) = $text =~ /^Postfix log summaries for (.+)$/m;
    my %summary = (
        format         => $JSON_FORMAT,
        date           => defined $day ? report_date($day) : undef,
        period         => $period,
        totals         => grand_totals($body->{'Grand Totals'}),
        hourly         => hourly_traffic($body->{$hourly_title}),
        hourly_average => $hourly_title =~ /Daily Average/ ? JSON::PP::true : JSON::PP::false,
    );
    for my $table (@USER_TABLES) {
        my ($title, $name, $figure_name) = @$table;
        my ($found) = grep { /^(?:top \d+ )?\Q$title\E$/ } keys %$body;
        $summary{$name} = user_table($found ? $body->{$found} : [], $figure_name);
    }
    return JSON::PP->new->canonical->pretty->encode(\%summary);
}

# Writes content as path, whole: a temporary file in its folder, synced,
# renamed over it.
sub write_whole {
    my ($path, $content) = @_;
    my ($fh, $temporary) = eval { tempfile('.' . basename($path) . '.XXXXXX', DIR => dirname($path)) };
    fail(1, "cannot write $path: " . ($@ =~ s/ at \S+ line \d+\.?\s*\z//r)) unless $fh;
    binmode($fh);
    my $ok = (print {$fh} $content) && $fh->flush && $fh->sync && close($fh) && rename($temporary, $path);
    unless ($ok) {
        my $why = $!;
        unlink($temporary);
        fail(1, "cannot write $path: $why");
    }
}

my ($day, $json_path, @options, @logs);
while (@ARGV) {
    my $arg = shift @ARGV;
    if ($arg eq '--') {
        push @logs, @ARGV;
        last;
    } elsif ($arg eq '-d') {
        $day = shift(@ARGV) // usage();
        usage() unless $day eq 'today' || $day eq 'yesterday';
        push @options, '-d', $day;
    } elsif ($arg =~ /^--json-output(?:=(.*))?$/) {
        $json_path = $1 // shift(@ARGV) // usage();
        usage() if $json_path eq '';
    } elsif ($arg eq '--zero-fill' || $arg eq '--verbose-msg-detail') {
        push @options, $arg;
    } elsif ($arg =~ /^-./) {
        usage();
    } else {
        push @logs, $arg;
    }
}
@logs = ('-') unless @logs;

my $text = run_pflogsumm(\@options, \@logs);
write_whole($json_path, summary_json($text, $day)) if defined $json_path;
binmode(STDOUT);
print $text or fail(1, "cannot write the text summary: $!");
close(STDOUT) or fail(1, "cannot write the text summary: $!");
exit 0;
