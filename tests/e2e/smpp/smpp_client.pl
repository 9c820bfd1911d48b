#!/usr/bin/perl
# An SMPP client for the end-to-end tests, on Perl's Net::SMPP: it connects to the gateway's
# SMPP port and runs the commands of its standard input, one per line, printing one line per
# PDU it receives ("<command> status=<n> seq=<n> <field>=<value> ...", octet fields as hex).
#
#   smpp_client.pl <host> <port>
#   bind <transmitter|receiver|transceiver> <system_id> <password>
#   submit <to> <data_coding> <short_message hex or -> <registered_delivery> [esm_class hex]
#          [<TLV name as Net::SMPP knows it>=<value hex> ...]
#   query <message_id> | cancel <message_id> | enquire | unbind
#   ("$id" in a command stands for the message_id of the last submit_sm_resp that had one)
#   read <seconds>        the next PDU; a deliver_sm is answered with status 0
#   readnoack <seconds>   the next PDU, a deliver_sm left unanswered
#   readall <seconds>     every PDU until none comes for that long, deliver_sm answered
#   raw <hex>             octets as they are
#   sleep <seconds>
#   kill                  ends at once, without unbind
use strict;
use warnings;
use Net::SMPP;
use IO::Select;
use POSIX ();

$| = 1;
my ($host, $port) = @ARGV;
my $smpp = Net::SMPP->new_connect($host, port => $port, async => 1, timeout => 10)
    or die "connect failed: $!";
my %names = (
    0x80000000 => 'generic_nack', 0x80000001 => 'bind_receiver_resp',
    0x80000002 => 'bind_transmitter_resp', 0x80000003 => 'query_sm_resp',
    0x80000004 => 'submit_sm_resp', 0x00000005 => 'deliver_sm',
    0x80000006 => 'unbind_resp', 0x00000006 => 'unbind', 0x80000008 => 'cancel_sm_resp',
    0x80000009 => 'bind_transceiver_resp', 0x00000015 => 'enquire_link',
    0x80000015 => 'enquire_link_resp', 0x80000103 => 'data_sm_resp',
);

sub show {
    my ($pdu) = @_;
    my $name = $names{$pdu->{cmd}} // sprintf('0x%08x', $pdu->{cmd});
    my @fields = ("status=$pdu->{status}", "seq=$pdu->{seq}");
    for my $key (qw(message_id system_id esm_class data_coding source_addr final_date
                    message_state error_code)) {
        push @fields, "$key=$pdu->{$key}" if defined $pdu->{$key} && $pdu->{$key} ne '';
    }
    push @fields, 'short_message=' . unpack('H*', $pdu->{short_message})
        if defined $pdu->{short_message};
    for my $tag (0x001E, 0x0427, 0x0424) {
        push @fields, sprintf('tlv%04x=%s', $tag, unpack('H*', $pdu->{$tag}))
            if defined $pdu->{$tag};
    }
    print "$name @fields\n";
}

sub next_pdu {
    my ($seconds, $ack) = @_;
    return undef unless IO::Select->new($smpp)->can_read($seconds);
    my $pdu = $smpp->read_pdu() or do { print "closed\n"; exit 0; };
    show($pdu);
    if ($pdu->{cmd} == 0x00000005 && $ack) {
        $smpp->deliver_sm_resp(seq => $pdu->{seq}, message_id => '');
    } elsif ($pdu->{cmd} == 0x00000015) {
        $smpp->enquire_link_resp(seq => $pdu->{seq});
    }
    return $pdu;
}

# The answer to a request: the PDUs before it are shown (and deliver_sm answered) as well.
my $last_id = '';

sub answer_of {
    my ($seq) = @_;
    while (my $pdu = next_pdu(30, 1)) {
        next unless $pdu->{seq} == $seq && ($pdu->{cmd} & 0x80000000);
        $last_id = $pdu->{message_id} if defined $pdu->{message_id} && $pdu->{message_id} ne '';
        return $pdu;
    }
    print "timeout\n";
    return undef;
}

while (my $line = <STDIN>) {
    chomp $line;
    $line =~ s/\$id/$last_id/g;
    my ($command, @args) = split ' ', $line;
    next unless defined $command;
    if ($command eq 'bind') {
        my ($kind, $user, $password) = @args;
        my $method = "bind_$kind";
        answer_of($smpp->$method(system_id => $user, password => $password // ''));
    } elsif ($command eq 'submit') {
        my ($to, $coding, $hex, $registered, $esm, @tlvs) = @args;
        my %optional = map { my ($name, $value) = split /=/; ($name => pack('H*', $value)) } @tlvs;
        answer_of($smpp->submit_sm(destination_addr => $to, source_addr => '', data_coding => $coding,
                                   short_message => pack('H*', $hex eq '-' ? '' : $hex),
                                   registered_delivery => $registered // 0,
                                   esm_class => hex($esm // '0'), %optional));
    } elsif ($command eq 'query') {
        answer_of($smpp->query_sm(message_id => $args[0], source_addr => ''));
    } elsif ($command eq 'cancel') {
        answer_of($smpp->cancel_sm(message_id => $args[0], source_addr => '', destination_addr => ''));
    } elsif ($command eq 'enquire') {
        answer_of($smpp->enquire_link());
    } elsif ($command eq 'unbind') {
        answer_of($smpp->unbind());
    } elsif ($command eq 'read' || $command eq 'readnoack') {
        next_pdu($args[0], $command eq 'read') or print "none\n";
    } elsif ($command eq 'readall') {
        while (next_pdu($args[0], 1)) { }
        print "none\n";
    } elsif ($command eq 'raw') {
        syswrite($smpp, pack('H*', $args[0]));
    } elsif ($command eq 'sleep') {
        select(undef, undef, undef, $args[0]);
    } elsif ($command eq 'kill') {
        POSIX::_exit(0);
    }
}
